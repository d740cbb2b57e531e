// The header fields of a request as the URL loading code reads them.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct NSURLRequest;

namespace ov::urlrequest {
using Fields = std::vector<std::pair<std::string, std::string>>; // name as given, value; UTF-8
const Fields &headerFields(NSURLRequest *request);
// A private property as UTF-8 ("" when unset).
std::string property(NSURLRequest *request, const char *key);
} // namespace ov::urlrequest
