// A system library opened with dlopen on first use instead of being linked:
// a program that never reaches the code needing it does not pay for mapping
// and relocating it (and everything it links) at start-up.
//
// A user keeps one table of function pointers per library, opens it once and
// binds each field by name:
//
//   ov::lazy::Library lib({"libfoo.so.1"}, "libfoo", "to read foo files");
//   lib.bind(table.open, "foo_open");
//   if (!lib.ok()) report(lib.failure());
//
// Every field whose function is missing stays nullptr and is named in
// failure(); the library handle is never closed, since other code of the
// process may share it.
#pragma once

#include <initializer_list>
#include <string>

namespace ov::lazy {

class Library {
public:
  // Opens the first of `sonames` that loads. `name` and `purpose` only word
  // the failure text ("NAME could not be loaded (...); install NAME PURPOSE").
  Library(std::initializer_list<const char *> sonames, const char *name, const char *purpose);

  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;

  // Looks `symbol` (with `suffix` appended, for libraries that version their
  // names) up and stores it in `field`; a missing one is recorded.
  template <class F> void bind(F &field, const char *symbol, const char *suffix = "") {
    field = reinterpret_cast<F>(lookup(symbol, suffix));
  }

  // Whether the library was opened and every bound name was found.
  bool ok() const { return handle_ != nullptr && missing_.empty(); }
  // Why ok() is false, as a sentence for a log line or an exception; empty
  // when it is true.
  std::string failure() const;

private:
  void *lookup(const char *symbol, const char *suffix);

  void *handle_ = nullptr;
  std::string name_, purpose_, openError_, missing_;
};

} // namespace ov::lazy
