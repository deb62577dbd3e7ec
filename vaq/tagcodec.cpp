#include "vaq/tagcodec.hpp"

#include <cstring>

namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// A byte that must not reach the wire inside an item value: it could end the line (CR, LF) or
// disturb the reader. TAB is kept: outgoing message texts keep it on purpose.
bool IsDroppedControlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 && b != '\t';
}

}  // namespace

std::string VaqMakeTag(std::string_view name, std::string_view value) {
  if (name.empty()) return std::string();
  std::string closing;
  closing.reserve(name.size() + 3);
  closing.append("</").append(name).append(">");

  std::string out;
  out.reserve(2 * name.size() + value.size() + 5);
  out.append("<").append(name).append(">");
  const size_t valueStart = out.size();
  for (char c : value) {
    if (IsDroppedControlByte(c)) continue;
    out.push_back(c);
    // A closing tag of our own name that has just formed is taken out again. Since the value
    // written so far never holds one, removing it leaves a value that holds none either.
    if (out.size() - valueStart >= closing.size() &&
        std::string_view(out).substr(out.size() - closing.size()) == closing)
      out.resize(out.size() - closing.size());
  }
  out.append(closing);
  return out;
}

std::string VaqMakeCharTag(std::string_view name, char value) {
  if (name.empty()) return std::string();
  std::string out;
  out.reserve(2 * name.size() + 6);
  out.append("<").append(name).append(">");
  if (!IsDroppedControlByte(value)) out.push_back(value);
  out.append("</").append(name).append(">");
  return out;
}

int32_t TagScanParse(TTagScanCtlRecord& ctl, const char* source, int32_t length) {
  ctl.tscr_SrcPtr = source;
  ctl.tscr_SrcLen = length;
  ctl.tscr_FactElements = 0;
  if (length <= 0 || source == nullptr) return 0;

  const char* const end = source + length;
  const char* p = source;
  int32_t stored = 0;
  for (;;) {
    while (p < end && IsBlankOrTab(*p)) ++p;
    if (p == end) return stored;

    // The shortest item is a one-letter tag with an empty value: 7 bytes.
    if (end - p < 7 || p[0] != '<' || p[1] == '/') return -1;

    const char* const name = p + 1;
    const char* gt = static_cast<const char*>(std::memchr(name, '>', size_t(end - name)));
    if (gt == nullptr || gt == name || end - gt < 2) return -1;
    const ptrdiff_t nameLen = gt - name;
    for (const char* q = name; q < gt; ++q)
      if (IsBlankOrTab(*q)) return -1;

    // The value runs up to the first "</" name ">"; other "<" belong to the value, so a value may
    // hold whole items of other tags. A closing tag needs "/", the name and ">" after its "<":
    // when fewer bytes remain, the line is malformed (and nothing beyond the end is read).
    const char* const value = gt + 1;
    const char* search = value;
    const char* closing = nullptr;
    while (closing == nullptr) {
      const char* lt = static_cast<const char*>(std::memchr(search, '<', size_t(end - search)));
      if (lt == nullptr) return -1;
      if (end - (lt + 1) < nameLen + 2) return -1;
      if (lt[1] == '/' && std::memcmp(lt + 2, name, size_t(nameLen)) == 0 && lt[2 + nameLen] == '>')
        closing = lt;
      else
        search = lt + 1;
    }

    if (stored < ctl.tscr_MaxElements && ctl.tscr_Array != nullptr) {
      TTagScanDataRecord& item = ctl.tscr_Array[stored];
      item.tsdr_TagPtr = name;
      item.tsdr_TagLen = int32_t(nameLen);
      item.tsdr_ValPtr = value;
      item.tsdr_ValLen = int32_t(closing - value);
      ++stored;
      ctl.tscr_FactElements = stored;
    }
    p = closing + nameLen + 3;
  }
}

const TTagScanDataRecord* TagScanFind(const TTagScanCtlRecord& ctl, const char* tag,
                                      int32_t tagLength) {
  if (tag == nullptr || tagLength <= 0 || ctl.tscr_Array == nullptr) return nullptr;
  int32_t count = ctl.tscr_FactElements;
  if (count > ctl.tscr_MaxElements) count = ctl.tscr_MaxElements;
  for (int32_t i = 0; i < count; ++i) {
    const TTagScanDataRecord& item = ctl.tscr_Array[i];
    if (item.tsdr_TagLen == tagLength && item.tsdr_TagPtr[0] == tag[0] &&
        std::memcmp(item.tsdr_TagPtr, tag, size_t(tagLength)) == 0)
      return &item;
  }
  return nullptr;
}

void AsciiUpperCaseBuf(char* buffer, ptrdiff_t length) {
  if (buffer == nullptr) return;
  for (ptrdiff_t i = 0; i < length; ++i)
    if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = char(buffer[i] - 32);
}
