/*
 * Converts text between UTF-8 and a named 8-bit code page through iconv, and holds the
 * process-wide code page used by ToSystemCodePage and FromSystemCodePage. A UTF-8 name, or a code
 * page iconv cannot open, bypasses iconv and passes the input through Utf8Clean. Converter owns
 * one iconv handle; its Run drains output through a fixed buffer and puts "?" in place of each
 * character it cannot convert.
 */
#include "common/codepage.h"

#include "common/utf8.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace zentavo {

namespace {

std::string system_codepage = "UTF-8";

bool IsUtf8Name(const std::string& name) {
  std::string upper;
  for (char c : name) {
    // Drops "-" and "_" and upper-cases ASCII letters, so "utf-8", "UTF_8" and "Utf8" all match.
    if (c != '-' && c != '_') upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return upper == "UTF8";
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts `in`; where iconv stops at a character it cannot take, writes "?" and skips
  // `skip(rest)` input bytes.
  template <typename Skip>
  std::string Run(std::string_view in, const std::string& question_mark, Skip skip) {
    std::string out;
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof(buffer);
      size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (rc == static_cast<size_t>(-1)) {
        // E2BIG means only that the buffer filled; what fit was appended above, so the loop goes
        // on into an emptied buffer.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a cut sequence at the end): replace one character and go on.
        out += question_mark;
        size_t n = skip(std::string_view(src, left));
        src += n;
        left -= n;
        // Resets the conversion state so nothing from the skipped bytes carries over.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    char* dst = buffer;
    size_t room = sizeof(buffer);
    // A last call without input lets a stateful encoding write its closing shift sequence.
    iconv(cd_, nullptr, nullptr, &dst, &room);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

void SetSystemCodePage(std::string name) {
  if (name.empty()) name = "UTF-8";
  if (!IsUtf8Name(name)) {
    Converter probe(name, "UTF-8");
    if (!probe.ok()) throw std::invalid_argument("unknown code page: " + name);
  }
  system_codepage = std::move(name);
}

const std::string& SystemCodePage() { return system_codepage; }

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codepage) {
  if (IsUtf8Name(codepage)) return Utf8Clean(utf8);
  Converter conv(codepage, "UTF-8");
  if (!conv.ok()) return Utf8Clean(utf8);
  return conv.Run(utf8, "?", [](std::string_view rest) {
    // From UTF-8 a whole bad sequence is skipped; a length of 0 is made 1 so the loop always moves
    // on.
    size_t len = Utf8SequenceLength(rest);
    return len == 0 ? size_t{1} : len;
  });
}

std::string CodePageToUtf8(std::string_view bytes, const std::string& codepage) {
  if (IsUtf8Name(codepage)) return Utf8Clean(bytes);
  Converter conv("UTF-8", codepage);
  if (!conv.ok()) return Utf8Clean(bytes);
  return conv.Run(bytes, "?", [](std::string_view) { return size_t{1}; });
}

std::string ToSystemCodePage(std::string_view utf8) { return Utf8ToCodePage(utf8, system_codepage); }

std::string FromSystemCodePage(std::string_view bytes) { return CodePageToUtf8(bytes, system_codepage); }

}  // namespace zentavo
