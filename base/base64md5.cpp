/*
 * Byte-string helpers: splitting and trimming on a delimiter, replacing, finding a line end,
 * big-endian number coding, Base64 with a caller-given table, and an MD5 digest. Positions taken
 * or returned by FindLineEnd and BytesBEToWord16 are 1-based. An MD5 context is used as Md5Init,
 * then any number of Md5Update calls, then one Md5Final. The context carries the four state words,
 * the total byte count and a 64-byte buffer for an unfinished block between those calls.
 */
#include "base/base64md5.hpp"

#include <cstring>

// ---- Text splitting -------------------------------------------------------------------------

std::string TextBeforeDelimiter(std::string_view text, std::string_view delimiter) {
  // An empty delimiter counts as not found, since find would otherwise match at position 0. For
  // example, TextBeforeDelimiter("a=b=c", "=") gives "a".
  size_t p = delimiter.empty() ? std::string_view::npos : text.find(delimiter);
  if (p == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, p));
}

std::string TextAfterDelimiter(std::string_view text, std::string_view delimiter) {
  size_t p = delimiter.empty() ? std::string_view::npos : text.find(delimiter);
  // When the delimiter is not found, the whole text is returned rather than an empty one. With
  // "a=b=c" and "=", the result is "b=c".
  if (p == std::string_view::npos) return std::string(text);
  return std::string(text.substr(p + delimiter.size()));
}

// Cuts the first field and its delimiter from the front of text. For example, "k: v" with ":"
// returns "k" and leaves " v".
std::string TakeField(std::string& text, std::string_view delimiter) {
  size_t p = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (p == std::string::npos) {
    std::string field = std::move(text);
    // After a move the string's content is unspecified, so it is cleared explicitly.
    text.clear();
    return field;
  }
  std::string field = text.substr(0, p);
  text.erase(0, p + delimiter.size());
  return field;
}

std::string TakeTrimmedField(std::string& text, std::string_view delimiter) {
  // Both the field and the rest of the text lose their edge spaces.
  std::string field = TrimBlanks(TakeField(text, delimiter));
  text = TrimBlanks(text);
  return field;
}

std::string TrimBlanksLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && text[b] == ' ') ++b;
  return std::string(text.substr(b));
}

std::string TrimBlanksRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && text[e - 1] == ' ') --e;
  return std::string(text.substr(0, e));
}

std::string TrimBlanks(std::string_view text) {
  size_t b = 0;
  size_t e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return std::string(text.substr(b, e - b));
}

std::string ReplaceAllBytes(std::string_view bytes, std::string_view search,
                            std::string_view replacement) {
  // An empty search would match at the same position forever, so the input comes back unchanged.
  if (search.empty()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  size_t from = 0;
  for (;;) {
    size_t p = bytes.find(search, from);
    if (p == std::string_view::npos) break;
    out.append(bytes.substr(from, p - from));
    out.append(replacement);
    from = p + search.size();
  }
  out.append(bytes.substr(from));
  return out;
}

int CountChar(std::string_view text, char c) {
  int n = 0;
  // The comparison adds 1 for each match.
  for (char x : text) n += (x == c);
  return n;
}

int FindLineEnd(std::string_view bytes, std::string& lineEnd) {
  lineEnd.clear();
  // The line ends at the first CR or LF.
  size_t p = bytes.find_first_of("\r\n");
  if (p == std::string_view::npos) return -1;
  lineEnd.push_back(bytes[p]);
  if (p + 1 < bytes.size()) {
    char next = bytes[p + 1];
    // A CR LF or LF CR pair is one line end, but two equal bytes such as "\n\n" are two separate
    // ends. For example, "ab\r\nc" sets lineEnd to "\r\n" and returns 5; -1 means there is no line
    // end.
    if ((next == '\r' || next == '\n') && next != bytes[p]) lineEnd.push_back(next);
  }
  // 1-based position of the byte after the line end.
  return static_cast<int>(p + lineEnd.size() + 1);
}

// ---- Number coding --------------------------------------------------------------------------

std::string Word16ToBytesBE(uint16_t value) {
  std::string s(2, '\0');
  // The high byte goes first.
  s[0] = static_cast<char>(value >> 8);
  s[1] = static_cast<char>(value & 0xFF);
  return s;
}

static unsigned ByteAtPosition(std::string_view bytes, int64_t position) {
  // A position outside 1..size reads as 0, so a word that runs past the end is padded with zero.
  // For example, a one-byte 0x12 at position 1 gives 0x1200.
  if (position < 1 || position > static_cast<int64_t>(bytes.size())) return 0;
  return static_cast<unsigned char>(bytes[static_cast<size_t>(position - 1)]);
}

uint16_t BytesBEToWord16(std::string_view bytes, int position) {
  int64_t pos = position;  // position + 1 must not overflow
  return static_cast<uint16_t>((ByteAtPosition(bytes, pos) << 8) | ByteAtPosition(bytes, pos + 1));
}

std::string Word32ToBytesBE(uint32_t value) {
  std::string s(4, '\0');
  // For i = 0 the shift is 24, so the most significant byte comes first.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return s;
}

uint32_t SwapByteOrder32(uint32_t value) {
  // For example, 0x11223344 becomes 0x44332211.
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

void WriteBytesToStream(std::string& stream, std::string_view bytes) { stream.append(bytes); }

// ---- Base64 ---------------------------------------------------------------------------------

std::string EncodeTriplets(std::string_view bytes, std::string_view table) {
  std::string out;
  // Four output characters are reserved for each started group of three bytes.
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Index 64 marks padding. It is written only when the table has a 65th character; otherwise
  // padding is left out.
  auto put = [&](unsigned index) {
    if (index < table.size()) out.push_back(table[index]);
  };
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t have = bytes.size() - i;
    unsigned b0 = static_cast<unsigned char>(bytes[i]);
    // Missing bytes count as zero, so the second character still carries b0's low two bits. For
    // example, the single byte 0x4D gives indexes 19, 16, 64, 64.
    unsigned b1 = have > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    unsigned b2 = have > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    put(b0 >> 2);
    put(((b0 & 0x03) << 4) | (b1 >> 4));
    put(have > 1 ? (((b1 & 0x0F) << 2) | (b2 >> 6)) : 64);
    put(have > 2 ? (b2 & 0x3F) : 64);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) { return EncodeTriplets(bytes, kBase64Table); }

// ---- MD5 ------------------------------------------------------------------------------------

namespace {

// The 64 per-step constants, one added in each step of Md5Transform.
constexpr uint32_t kMd5Sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The left-rotation amounts, with four values repeating within each group of 16 steps.
constexpr int kMd5Shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// The shifts from kMd5Shifts are always between 4 and 23, so neither shift here reaches 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t m[16];
  // Block words are read little-endian whatever the host's byte order.
  for (int i = 0; i < 16; ++i) {
    m[i] = static_cast<uint32_t>(block[4 * i]) | (static_cast<uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(block[4 * i + 2]) << 16) |
           (static_cast<uint32_t>(block[4 * i + 3]) << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Four groups of 16 steps, each with its own mixing function and its own order g of the
    // message words.
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    // The four registers rotate: only b takes a new value, and the old d becomes a.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kMd5Sines[i] + m[g], kMd5Shifts[i]);
    a = t;
  }
  // The block's result is added to the state, so each block depends on all blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Init(TMd5Context& context) {
  // The fixed starting state of the digest.
  context.State[0] = 0x67452301;
  context.State[1] = 0xefcdab89;
  context.State[2] = 0x98badcfe;
  context.State[3] = 0x10325476;
  context.Count = 0;
  std::memset(context.Buffer, 0, sizeof context.Buffer);
}

void Md5Update(TMd5Context& context, const void* data, size_t length) {
  if (length == 0) return;  // data may be null then
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // used is the number of bytes already in the buffer. For example, after 70 bytes used is 6;
  // adding 100 bytes completes the buffer with 58, transforms it, and leaves 42 bytes buffered.
  size_t used = static_cast<size_t>(context.Count & 63);
  context.Count += length;
  if (used > 0) {
    size_t take = 64 - used;
    // Input that does not fill the buffer is only stored, and no block is processed.
    if (length < take) {
      std::memcpy(context.Buffer + used, p, length);
      return;
    }
    std::memcpy(context.Buffer + used, p, take);
    Md5Transform(context.State, context.Buffer);
    p += take;
    length -= take;
  }
  while (length >= 64) {
    // Whole blocks are transformed straight from the input without copying.
    Md5Transform(context.State, p);
    p += 64;
    length -= 64;
  }
  if (length > 0) std::memcpy(context.Buffer, p, length);
}

void Md5Update(TMd5Context& context, std::string_view bytes) {
  Md5Update(context, bytes.data(), bytes.size());
}

TMd5Digest Md5Final(TMd5Context& context) {
  uint64_t bits = context.Count * 8;  // modulo 2^64, as the digest defines it
  // The padding starts with byte 0x80 followed by zeros. padLen is at most 64, so 72 bytes are
  // enough.
  uint8_t pad[72] = {0x80};
  size_t used = static_cast<size_t>(context.Count & 63);
  // Pads up to 56 mod 64, leaving room for the 8 length bytes. For example, used 10 gives 46 bytes
  // and 64 in all; used 60 gives 60 bytes and 128 in all.
  size_t padLen = (used < 56) ? (56 - used) : (120 - used);
  uint8_t lengthBytes[8];
  // The bit length is written low byte first.
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  // Padding goes through Md5Update, which also raises Count, so bits had to be taken beforehand.
  // The context must go through Md5Init again before it is reused.
  Md5Update(context, pad, padLen);
  Md5Update(context, lengthBytes, 8);
  TMd5Digest digest;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Each state word is output low byte first.
      digest[4 * i + j] = static_cast<uint8_t>(context.State[i] >> (8 * j));
    }
  }
  return digest;
}

std::string DigestToString(const TMd5Digest& digest) {
  // The 16 raw digest bytes, not hex text.
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}
