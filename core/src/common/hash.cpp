#include "tolm/common/hash.hpp"

#include <openssl/evp.h>
#include <uuid/uuid.h>

#include <fmt/format.h>

#include <algorithm>

namespace tolm {

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

std::string uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string uuid_v4_simple() {
  std::string s = uuid_v4();
  std::erase(s, '-');
  return s;
}

namespace {
// EVP's block coders take int lengths: long inputs go through in whole groups of this many bytes.
constexpr std::size_t kChunk = std::size_t{3} << 20;

bool is_base64_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, bytes.size() - at);
    to += EVP_EncodeBlock(to, reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // EVP_DecodeBlock trims blanks around the text and counts padding as zero bytes; standard base64
  // has neither, so the text is checked here first.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (!std::ranges::all_of(text.substr(0, text.size() - pad), is_base64_digit)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  auto* to = reinterpret_cast<unsigned char*>(out.data());
  const std::size_t chunk = kChunk / 3 * 4;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    const std::size_t n = std::min(chunk, text.size() - at);
    const int written =
        EVP_DecodeBlock(to, reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n));
    if (written < 0) return std::nullopt;
    to += written;
  }
  out.resize(out.size() - pad);
  return out;
}

}  // namespace tolm
