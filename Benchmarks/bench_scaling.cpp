// Scaling: grows one dimension of the input at a time in steps of 10x and
// prints, per step, the time, the peak memory and the exponents against the
// step before (time ~ n^k: k = log10(t2 / t1) for a 10x step). Anything
// above about 1.1 is a cost that grows faster than the input.
//
// Every step runs in a child process of its own, so its peak resident size
// (the kernel's high-water mark) belongs to that step alone; "extra" is the
// peak less the size before the operation (the input already built), and
// "x in" is that extra as a multiple of the input's size.
//
//   bench_scaling [DIMENSION ...]    (no arguments: every dimension)
#include <OrvaneBase/OVMime.h>

#include <Foundation/Foundation.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------- inputs

std::string textBody(size_t bytes) {
  std::string line(76, 'x');
  line += "\r\n";
  std::string s;
  s.reserve(bytes + 80);
  while (s.size() < bytes) s += line;
  s.resize(bytes);
  return s;
}

std::string mailOfSize(size_t n) {
  return "Subject: size\r\nContent-Type: text/plain\r\n\r\n" + textBody(n);
}

// n "X-i: v" lines, then n Subject lines (a single-occurrence name).
std::string repeatedHeaders(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += "X-" + std::to_string(i) + ": v\r\n";
  for (size_t i = 0; i < n; i++) s += "Subject: s" + std::to_string(i) + "\r\n";
  return s + "\r\nbody\r\n";
}

// One Subject folded every 70 characters, n characters long.
std::string foldedHeader(size_t n) {
  std::string s = "Subject:";
  size_t len = 0;
  while (len < n) {
    s += len % 70 == 0 && len ? "\r\n word" : " word";
    len += 5;
  }
  return s + "\r\n\r\nbody\r\n";
}

std::string manyParts(size_t n) {
  std::string s = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  for (size_t i = 0; i < n; i++) s += "--b\r\nContent-Type: text/plain\r\n\r\npart " + std::to_string(i) + "\r\n";
  return s + "--b--\r\n";
}

// depth nested multiparts around one leaf of 1 MiB.
std::string nested(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; i++) {
    std::string b = "b" + std::to_string(i);
    open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    close = "\r\n--" + b + "--\r\n" + close;
  }
  return open + "Content-Type: application/octet-stream\r\n\r\n" + textBody(1u << 20) + close;
}

std::string chunkedHttp(size_t chunks) {
  const size_t total = 1u << 20, each = total / chunks;
  std::string s = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string data(each, 'y');
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", each);
  for (size_t i = 0; i < chunks; i++) s += size + data + "\r\n";
  return s + "0\r\n\r\n";
}

std::string encodedWords(size_t n) {
  std::string s = "Subject:";
  for (size_t i = 0; i < n; i++) s += i % 10 == 9 ? "\r\n =?UTF-8?Q?caf=C3=A9?=" : " =?UTF-8?Q?caf=C3=A9?=";
  return s + "\r\n\r\nbody\r\n";
}

// n short header lines ("X-i: v"), one name each: the per-header cost.
std::string shortHeaders(size_t n) {
  std::string s;
  s.reserve(n * 13 + 16);
  for (size_t i = 0; i < n; i++) s += "X-" + std::to_string(i) + ": v\r\n";
  return s + "\r\nbody\r\n";
}

// n parts of a few bytes each: the per-part cost.
std::string smallParts(size_t n) {
  std::string s = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  s.reserve(n * 40 + 64);
  for (size_t i = 0; i < n; i++) s += "--b\r\n\r\np" + std::to_string(i) + "\r\n";
  return s + "--b--\r\n";
}

// A mail of about 10 MB: a 7 MiB attachment in base64 inside `depth`
// nested multiparts (0: the attachment is the message).
std::string nestedAttachment(size_t depth) {
  std::string open, close;
  for (size_t i = 0; i < depth; i++) {
    std::string b = "b" + std::to_string(i);
    open += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n";
    close = "\r\n--" + b + "--\r\n" + close;
  }
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t raw = 7u << 20, encoded = raw / 3 * 4 + 4;
  std::string body;
  body.reserve(encoded + encoded / 76 * 2 + 8);
  uint32_t x = 12345;
  for (size_t i = 0; i < encoded; i++) {
    x = x * 1103515245u + 12345u;
    body += digits[(x >> 16) & 63];
    if (i % 76 == 75) body += "\r\n";
  }
  return open + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + body + close;
}

// ---------------------------------------------------------------- operations

bool parse(const std::string &s, size_t piece, bool http) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  if (http) p->setIsHttp();
  if (!piece) piece = s.size();
  bool more = true;
  for (size_t at = 0; at < s.size() && more; at += piece) {
    ov::AutoreleasePool inner;
    size_t n = s.size() - at < piece ? s.size() - at : piece;
    more = p->parse(NSData::dataWithBytesNoCopy(const_cast<char *>(s.data() + at), (NSUInteger)n, NO));
  }
  if (more) p->parse(nil);
  OVMimeHeader *subject = p->mimeDocument() ? p->mimeDocument()->headerNamed(OV_STR("subject")) : nullptr;
  if (subject) (void)ov::send<NSUInteger>(subject->value(), OV_SEL(length));
  return p->isComplete();
}

NSString *wide(const std::string &ascii) {
  NSMutableString *m = NSMutableString::stringWithCapacity((NSUInteger)ascii.size());
  m->appendString(NSString::stringWithUTF8String(ascii.c_str()));
  return m;
}

// ---------------------------------------------------------------- steps

struct Step {
  size_t n;                         // the dimension's value
  std::function<void *()> prepare;  // builds the input (not timed)
  std::function<void(void *)> run;  // the operation
  std::function<size_t(void *)> bytes = nullptr; // the input's size, when it has one
};

struct Dimension {
  const char *name, *unit;
  std::vector<size_t> steps;
  std::function<Step(size_t)> make;
};

template <class T> T &as(void *p) { return *static_cast<T *>(p); }

Step mimeStep(size_t n, std::function<std::string(size_t)> input, size_t piece = 0, bool http = false) {
  return {n, [=] { return static_cast<void *>(new std::string(input(n))); },
          [=](void *in) {
            if (!parse(as<std::string>(in), piece, http)) fprintf(stderr, "  (parse incomplete at %zu)\n", n);
          },
          [](void *in) { return as<std::string>(in).size(); }};
}

std::vector<Dimension> dimensions() {
  std::vector<Dimension> d;
  d.push_back({"message-size", "bytes", {10000, 100000, 1000000, 10000000, 100000000}, [](size_t n) { return mimeStep(n, mailOfSize); }});
  d.push_back({"single-occurrence-headers", "lines of each", {100, 1000, 10000},
               [](size_t n) { return mimeStep(n, repeatedHeaders); }});
  d.push_back({"folded-header", "characters", {1000, 10000, 100000, 1000000, 10000000},
               [](size_t n) { return mimeStep(n, foldedHeader); }});
  d.push_back({"parts", "parts", {10, 100, 1000, 10000}, [](size_t n) { return mimeStep(n, manyParts); }});
  d.push_back({"nesting-depth", "levels (1 MiB leaf)", {1, 3, 10, 30}, [](size_t n) { return mimeStep(n, nested); }});
  // Fed in pieces, a parent holds the part in progress until its closing
  // boundary: the copies must not grow with the depth.
  d.push_back({"nesting-depth-4k-pieces", "levels (1 MiB leaf, 4 KiB pieces)", {1, 3, 10, 30},
               [](size_t n) { return mimeStep(n, nested, 4096); }});
  d.push_back({"nesting-depth-64k-pieces", "levels (1 MiB leaf, 64 KiB pieces)", {1, 3, 10, 30},
               [](size_t n) { return mimeStep(n, nested, 65536); }});
  // Memory per header and per part, whole and in pieces: "x in" is the
  // extra memory as a multiple of the input.
  d.push_back({"short-headers", "lines (X-n: v)", {1000, 10000, 100000},
               [](size_t n) { return mimeStep(n, shortHeaders); }});
  d.push_back({"short-headers-4k-pieces", "lines (X-n: v, 4 KiB pieces)", {1000, 10000, 100000},
               [](size_t n) { return mimeStep(n, shortHeaders, 4096); }});
  d.push_back({"small-parts", "parts", {1000, 10000, 90000}, [](size_t n) { return mimeStep(n, smallParts); }});
  d.push_back({"small-parts-4k-pieces", "parts (4 KiB pieces)", {1000, 10000, 90000},
               [](size_t n) { return mimeStep(n, smallParts, 4096); }});
  // A 7 MiB attachment (10 MB of base64) nested 0, 1, 8 and 31 deep: the
  // decoded content is 7 MiB, the copies on the way must not grow with the
  // depth nor with the feeding.
  for (size_t piece : {size_t(0), size_t(4096), size_t(65536)}) {
    static const char *names[] = {"attachment-depth", "attachment-depth-4k-pieces", "attachment-depth-64k-pieces"};
    const char *name = names[piece == 0 ? 0 : piece == 4096 ? 1 : 2];
    d.push_back({name, "levels (7 MiB base64 leaf)", {0, 1, 8, 31},
                 [piece](size_t n) { return mimeStep(n, nestedAttachment, piece); }});
  }
  d.push_back({"piece-size", "bytes per piece (1 MiB mail)", {10, 100, 1000, 10000, 100000},
               [](size_t n) { return mimeStep(n, [](size_t) { return mailOfSize(1u << 20); }, n); }});
  d.push_back({"chunk-count", "chunks (1 MiB body)", {10, 100, 1000, 10000, 100000},
               [](size_t n) { return mimeStep(n, chunkedHttp, 0, true); }});
  d.push_back({"encoded-words", "words", {10, 100, 1000, 10000}, [](size_t n) { return mimeStep(n, encodedWords); }});
  d.push_back({"search-dense", "characters (UTF-16)", {100000, 1000000, 10000000}, [](size_t n) {
                 return Step{n, [n] { return static_cast<void *>(new std::string(n, 'a')); }, [](void *in) {
                               ov::AutoreleasePool pool;
                               std::string needle(10000, 'a');
                               needle[5000] = 'b';
                               NSString *h = wide(as<std::string>(in));
                               NSString *nd = NSString::stringWithUTF8String(needle.c_str());
                               (void)h->rangeOfString(nd);
                               (void)h->rangeOfString(nd, NSBackwardsSearch);
                             }};
               }});
  d.push_back({"search-case-insensitive-all", "characters", {10000, 100000, 1000000}, [](size_t n) {
                 return Step{n, [n] {
                               std::string s;
                               while (s.size() + 1000 <= n) s += std::string(900, 'x') + std::string(100, 'N');
                               s.resize(n, 'x');
                               return static_cast<void *>(new std::string(s));
                             },
                             [](void *in) {
                               ov::AutoreleasePool pool;
                               NSString *h = wide(as<std::string>(in));
                               NSString *nd = NSString::stringWithUTF8String(std::string(100, 'n').c_str());
                               NSUInteger at = 0, len = h->length();
                               for (;;) {
                                 NSRange r = h->rangeOfString(nd, NSCaseInsensitiveSearch, NSMakeRange(at, len - at));
                                 if (r.location == NSNotFound) break;
                                 at = NSMaxRange(r);
                               }
                             }};
               }});
  d.push_back({"replace", "characters (1 match per 100)", {100000, 1000000, 10000000}, [](size_t n) {
                 return Step{n, [n] {
                               std::string s;
                               while (s.size() + 100 <= n) s += std::string(98, 'w') + ", ";
                               return static_cast<void *>(new std::string(s));
                             },
                             [](void *in) {
                               ov::AutoreleasePool pool;
                               NSMutableString *m = NSMutableString::stringWithUTF8String(as<std::string>(in).c_str());
                               m->replaceOccurrencesOfString(OV_STR(", "), OV_STR("; and "), 0, NSMakeRange(0, m->length()));
                               NSString *s = NSString::stringWithUTF8String(as<std::string>(in).c_str());
                               (void)s->stringByReplacingOccurrencesOfString(OV_STR(", "), OV_STR(" "));
                             }};
               }});
  return d;
}

long rssKiB() {
  long pages = 0, resident = 0;
  if (FILE *f = fopen("/proc/self/statm", "r")) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Result {
  double seconds;
  long peakKiB, extraKiB;
  size_t inputBytes;
};

// The kernel's high-water mark of this process's resident size (VmHWM).
long peakKiB() {
  long kib = 0;
  if (FILE *f = fopen("/proc/self/status", "r")) {
    char line[256];
    while (fgets(line, sizeof line, f))
      if (sscanf(line, "VmHWM: %ld", &kib) == 1) break;
    fclose(f);
  }
  return kib;
}

// Starts the high-water mark again from the present size, so that building
// the input does not count as the operation's peak.
void resetPeak() {
  if (FILE *f = fopen("/proc/self/clear_refs", "w")) {
    fputs("5", f);
    fclose(f);
  }
}

// Runs one step in a child: the best of up to three runs (fewer when one
// run takes long), and the child's peak resident size during the first.
bool measure(const Step &step, Result &out) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ov::AutoreleasePool pool;
    void *input = step.prepare();
    size_t inputBytes = step.bytes ? step.bytes(input) : 0;
    malloc_trim(0); // the input's temporaries go back: the operation must not reuse them unseen
    resetPeak();
    long before = rssKiB();
    double best = 1e30, total = 0;
    long peak = 0;
    for (int i = 0; i < 3 && total < 2.0; i++) {
      auto t0 = std::chrono::steady_clock::now();
      step.run(input);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = s < best ? s : best;
      total += s;
      if (i == 0) peak = peakKiB(); // the memory of one operation, before the heap has been reused
    }
    if (peak == 0) { // no /proc: the whole process's peak
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      peak = ru.ru_maxrss;
    }
    Result r{best, peak, peak - before, inputBytes};
    ssize_t w = write(fds[1], &r, sizeof r);
    _exit(w == (ssize_t)sizeof r ? 0 : 1);
  }
  close(fds[1]);
  ssize_t got = read(fds[0], &out, sizeof out);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == (ssize_t)sizeof out && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> only(argv + 1, argv + argc);
  printf("%-30s %12s %12s %10s %10s %7s %7s %7s\n", "dimension", "n", "time ms", "peak MiB", "extra MiB", "x in",
         "k(time)", "k(mem)");
  for (const Dimension &dim : dimensions()) {
    if (!only.empty() && std::find(only.begin(), only.end(), dim.name) == only.end()) continue;
    double lastT = 0, lastM = 0;
    size_t lastN = 0;
    for (size_t n : dim.steps) {
      Result r;
      if (!measure(dim.make(n), r)) {
        printf("%-30s %12zu   failed\n", dim.name, n);
        continue;
      }
      double extra = r.extraKiB > 0 ? r.extraKiB / 1024.0 : 0;
      char kt[16] = "", km[16] = "";
      if (lastN) {
        double steps = std::log10((double)n / (double)lastN);
        snprintf(kt, sizeof kt, "%.2f", std::log10(r.seconds / lastT) / steps);
        if (lastM > 0.5 && extra > 0.5) snprintf(km, sizeof km, "%.2f", std::log10(extra / lastM) / steps);
      }
      char ratio[16] = "";
      if (r.inputBytes) snprintf(ratio, sizeof ratio, "%.1f", extra * 1048576.0 / (double)r.inputBytes);
      printf("%-30s %12zu %12.3f %10.1f %10.1f %7s %7s %7s\n", dim.name, n, r.seconds * 1e3, r.peakKiB / 1024.0, extra,
             ratio, kt, km);
      fflush(stdout);
      lastT = r.seconds;
      lastM = extra;
      lastN = n;
    }
    printf("%-30s (%s)\n", "", dim.unit);
  }
  return 0;
}
