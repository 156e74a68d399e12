/*
 * Parses JSON by recursive descent over a private copy of the text and answers path lookups from
 * the resulting tree. Load makes the copy and starts ParseValue, which picks the routine for the
 * first character; containers call it again for each child. The routines share the cursor m_dwPos
 * and leave it where they stop, so Load can report it as the error position. Nodes hold offsets
 * into the copy, so text and tree live and die together. GetKeyValue needs a successful Load
 * before it.
 */
#include "mJSONParser.h"

#include <stdlib.h>
#include <string.h>

#include <new>

namespace kz {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

mJSONParser::~mJSONParser() { Unload(); }

// Siblings are walked in the loop and only children recurse, so a long array costs no stack depth.
// The next pointer is read before its node is deleted.
void mJSONParser::FreeTree(Property *node) {
  while (node) {
    Property *next = node->pNext;
    FreeTree(node->pChild);  // depth is bounded by KZ_JSON_MAX_DEPTH
    delete node;
    node = next;
  }
}

// Leaves every pointer null, so it can run again or on a parser that never loaded. A value handed
// out by GetKeyValue ends here too.
void mJSONParser::Unload() {
  FreeTree(m_pRoot);
  m_pRoot = nullptr;
  free(m_pText);
  m_pText = nullptr;
  free(m_pLastValue);
  m_pLastValue = nullptr;
  m_nLength = 0;
  m_dwPos = 0;
}

void mJSONParser::SkipSpace() {
  while (m_dwPos < uint32_t(m_nLength) && IsSpace(m_pText[m_dwPos])) ++m_dwPos;
}

// An empty or null text returns before Unload and keeps the document loaded earlier; any later
// failure discards it. The text must not be a value obtained from GetKeyValue, because Unload
// frees that before the copy is made.
bool mJSONParser::Load(const char *text, long *errorPosition) {
  if (!text || !text[0]) return false;
  Unload();
  // Looking one byte past the limit tells a text of exactly 65536 bytes, which is accepted, from a
  // longer one, without scanning all of a huge input.
  size_t len = strnlen(text, KZ_JSON_MAX_TEXT + 1);
  if (len > KZ_JSON_MAX_TEXT) {
    if (errorPosition) *errorPosition = long(KZ_JSON_MAX_TEXT);
    return false;
  }
  m_pText = static_cast<char *>(malloc(len + 1));
  m_pRoot = new (std::nothrow) Property;
  if (!m_pText || !m_pRoot) {
    Unload();
    if (errorPosition) *errorPosition = 0;
    return false;
  }
  memcpy(m_pText, text, len + 1);
  m_nLength = int32_t(len);
  m_dwPos = 0;
  m_pRoot->dwType = KZ_JSON_ROOT;

  bool ok = false;
  SkipSpace();
  char c = m_dwPos < len ? m_pText[m_dwPos] : 0;
  if (c == '{' || c == '[') {
    Property *top = new (std::nothrow) Property;
    if (top) {
      m_pRoot->pChild = top;
      ok = ParseValue(top, 0);
      if (ok) {
        SkipSpace();
        ok = m_dwPos == len;  // only white space may follow
      }
    }
  }
  if (!ok) {
    // Saved first, since Unload sets the cursor back to 0.
    long pos = long(m_dwPos);
    Unload();
    if (errorPosition) *errorPosition = pos;
    return false;
  }
  if (errorPosition) *errorPosition = 0;
  return true;
}

// Expects the cursor on the value's first character and leaves it just behind the value. A failed
// node keeps length 0, which does no harm as Load then drops the whole tree.
bool mJSONParser::ParseValue(Property *node, unsigned depth) {
  if (m_dwPos >= uint32_t(m_nLength)) return false;
  node->dwValueOffset = m_dwPos;
  char c = m_pText[m_dwPos];
  bool ok;
  if (c == '{' || c == '[') {
    // The outermost bracket has depth 0, so 32 nested brackets pass and the 33rd is refused. This
    // also bounds the recursion here and in FreeTree.
    if (depth >= KZ_JSON_MAX_DEPTH) return false;  // stops at this bracket
    node->dwType = c == '{' ? KZ_JSON_OBJECT : KZ_JSON_ARRAY;
    ok = ParseContainer(node, depth + 1, c == '{');
  } else if (c == '"') {
    node->dwType = KZ_JSON_STRING;
    ok = ParseString();
  } else if (c == '-' || IsDigit(c)) {
    node->dwType = KZ_JSON_NUMBER;
    ok = ParseNumber();
  } else if (c == 't') {
    node->dwType = KZ_JSON_BOOL;
    ok = ParseWord("true");
  } else if (c == 'f') {
    node->dwType = KZ_JSON_BOOL;
    ok = ParseWord("false");
  } else if (c == 'n') {
    node->dwType = KZ_JSON_NULL;
    ok = ParseWord("null");
  } else {
    return false;
  }
  if (ok) node->dwValueLength = m_dwPos - node->dwValueOffset;
  return ok;
}

bool mJSONParser::ParseContainer(Property *node, unsigned depth, bool object) {
  const char close = object ? '}' : ']';
  ++m_dwPos;  // the opening bracket
  SkipSpace();
  if (m_dwPos < uint32_t(m_nLength) && m_pText[m_dwPos] == close) {
    ++m_dwPos;
    return true;
  }
  // Points at the slot for the next node: first the parent's pChild, then the pNext of the latest
  // child. Each child is linked before it is parsed, so after a failure FreeTree still reaches it.
  Property **link = &node->pChild;
  for (;;) {
    Property *child = new (std::nothrow) Property;
    if (!child) return false;
    *link = child;
    link = &child->pNext;
    if (object) {
      if (m_dwPos >= uint32_t(m_nLength) || m_pText[m_dwPos] != '"') return false;
      child->dwKeyOffset = m_dwPos;
      if (!ParseString()) return false;
      child->dwKeyLength = m_dwPos - child->dwKeyOffset;
      SkipSpace();
      if (m_dwPos >= uint32_t(m_nLength) || m_pText[m_dwPos] != ':') return false;
      ++m_dwPos;
      SkipSpace();
    }
    if (!ParseValue(child, depth)) return false;
    SkipSpace();
    if (m_dwPos >= uint32_t(m_nLength)) return false;
    char c = m_pText[m_dwPos];
    if (c == close) {
      ++m_dwPos;
      return true;
    }
    if (c != ',') return false;
    // After a comma another element must follow: "[1,]" fails in ParseValue with the cursor at
    // index 3, the closing bracket.
    ++m_dwPos;
    SkipSpace();
  }
}

// Serves keys and values alike; the cursor goes from the opening quote to just behind the closing
// one.
bool mJSONParser::ParseString() {
  ++m_dwPos;  // the opening quote
  while (m_dwPos < uint32_t(m_nLength)) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not look negative and fall under the control
    // character test.
    unsigned char c = static_cast<unsigned char>(m_pText[m_dwPos]);
    if (c == '"') {
      ++m_dwPos;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      ++m_dwPos;
      if (m_dwPos >= uint32_t(m_nLength)) return false;
      char e = m_pText[m_dwPos];
      if (e == 'u') {
        for (int i = 1; i <= 4; ++i) {
          // Looks one character ahead and, on a bad digit, steps onto it so that the error
          // position names it. After four good digits the cursor rests on the last, and the common
          // increment below passes it.
          if (m_dwPos + 1 >= uint32_t(m_nLength) || !IsHex(m_pText[m_dwPos + 1])) {
            ++m_dwPos;
            return false;
          }
          ++m_dwPos;
        }
      } else if (!strchr("\"/\\bfnrt", e) || e == 0) {
        return false;
      }
    }
    ++m_dwPos;
  }
  return false;
}

// Checks the form only and converts nothing. In "01" the zero ends the integer part, and the last
// test then refuses the 1 as a follower.
bool mJSONParser::ParseNumber() {
  const uint32_t len = uint32_t(m_nLength);
  if (m_pText[m_dwPos] == '-') ++m_dwPos;
  if (m_dwPos >= len || !IsDigit(m_pText[m_dwPos])) return false;
  if (m_pText[m_dwPos] == '0') {
    ++m_dwPos;  // no leading zeros: a digit may not follow
  } else {
    while (m_dwPos < len && IsDigit(m_pText[m_dwPos])) ++m_dwPos;
  }
  if (m_dwPos < len && m_pText[m_dwPos] == '.') {
    ++m_dwPos;
    if (m_dwPos >= len || !IsDigit(m_pText[m_dwPos])) return false;
    while (m_dwPos < len && IsDigit(m_pText[m_dwPos])) ++m_dwPos;
  }
  if (m_dwPos < len && (m_pText[m_dwPos] == 'e' || m_pText[m_dwPos] == 'E')) {
    ++m_dwPos;
    if (m_dwPos < len && (m_pText[m_dwPos] == '+' || m_pText[m_dwPos] == '-')) ++m_dwPos;
    if (m_dwPos >= len || !IsDigit(m_pText[m_dwPos])) return false;
    while (m_dwPos < len && IsDigit(m_pText[m_dwPos])) ++m_dwPos;
  }
  if (m_dwPos >= len) return false;  // a number cannot end the text
  char c = m_pText[m_dwPos];
  return IsSpace(c) || c == ',' || c == ']' || c == '}';
}

// Does not look behind the word: "truex" passes here and fails in ParseContainer, which wants a
// comma or the closing bracket.
bool mJSONParser::ParseWord(const char *word) {
  for (const char *w = word; *w; ++w, ++m_dwPos)
    if (m_dwPos >= uint32_t(m_nLength) || m_pText[m_dwPos] != *w) return false;
  return true;
}

// Takes one path segment per round. For "a.b[2]" the first round finds member a and makes it the
// level; the second finds b and steps to its third child. The previous value is freed even when
// this lookup fails.
bool mJSONParser::GetKeyValue(const char *path, char **value, int *type) {
  free(m_pLastValue);
  m_pLastValue = nullptr;
  if (!path || !path[0] || !m_pRoot || !m_pRoot->pChild) return false;
  Property *level = m_pRoot->pChild;
  if (level->dwType != KZ_JSON_OBJECT && level->dwType != KZ_JSON_ARRAY) return false;

  Property *found = nullptr;
  const char *seg = path;
  for (;;) {
    const char *end = strchr(seg, '.');
    size_t segLen = end ? size_t(end - seg) : strlen(seg);
    const char *bracket = static_cast<const char *>(memchr(seg, '[', segLen));
    size_t keyLen = bracket ? size_t(bracket - seg) : segLen;
    long index = -1;
    if (bracket) {
      const char *close = static_cast<const char *>(memchr(bracket, ']', segLen - keyLen));
      // The closing bracket must end the segment and enclose something, so "b[]" and "b[1][2]" are
      // refused.
      if (!close || close != seg + segLen - 1 || close == bracket + 1) return false;
      index = 0;
      for (const char *d = bracket + 1; d < close; ++d) {
        // Tested before the multiplication: the index can reach at most 1000000009, which fits a
        // 32-bit long.
        if (!IsDigit(*d) || index > 100000000) return false;
        index = index * 10 + (*d - '0');
      }
    }
    if (!level->pChild) return false;
    found = nullptr;
    for (Property *m = level->pChild; m; m = m->pNext) {
      // The stored length counts the quotes: key "ab" has 4 and matches a segment of 2. Array
      // elements have length 0 and never match by name. Among duplicate keys the first wins, and
      // escapes are compared as written.
      if (m->dwKeyLength < 2 || m->dwKeyLength - 2 != keyLen) continue;
      if (memcmp(m_pText + m->dwKeyOffset + 1, seg, keyLen) == 0) {
        found = m;
        break;
      }
    }
    if (!found) return false;
    if (index >= 0) {
      Property *e = found->pChild;
      for (long i = 0; e && i < index; ++i) e = e->pNext;
      if (!e) return false;
      found = e;
    }
    if (!end) break;
    level = found;
    seg = end + 1;
  }

  uint32_t off = found->dwValueOffset, len = found->dwValueLength;
  // Drops both quotes. Other types are copied as they stand in the text, an object or array with
  // its brackets and everything between.
  if (found->dwType == KZ_JSON_STRING) {
    off += 1;
    len -= 2;
  }
  m_pLastValue = static_cast<char *>(malloc(len + 1));
  if (!m_pLastValue) return false;
  memcpy(m_pLastValue, m_pText + off, len);
  m_pLastValue[len] = 0;
  if (value) *value = m_pLastValue;
  if (type) *type = int(found->dwType);
  return true;
}

}  // namespace kz
