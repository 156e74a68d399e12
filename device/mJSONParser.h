// A small JSON reader for the virtual-scanner service's device file: copies
// the text, builds a tree of nodes that point into the copy and answers
// lookups by a dotted path with optional array indexes ("a.b[2]").
//
// White space is any of space, tab, line feed and carriage return. Input is
// at most KZ_JSON_MAX_TEXT bytes and objects and arrays nest at most
// KZ_JSON_MAX_DEPTH deep. Escapes in strings are validated, not decoded.
#ifndef KZ_MJSONPARSER_H
#define KZ_MJSONPARSER_H

#include <stddef.h>
#include <stdint.h>

namespace kz {

constexpr size_t KZ_JSON_MAX_TEXT = 64 * 1024;
constexpr unsigned KZ_JSON_MAX_DEPTH = 32;

enum : uint32_t {
  KZ_JSON_ARRAY = 1,
  KZ_JSON_OBJECT = 2,
  KZ_JSON_STRING = 3,
  KZ_JSON_BOOL = 4,
  KZ_JSON_NUMBER = 5,
  KZ_JSON_NULL = 6,
  KZ_JSON_ROOT = 7,
};

struct Property {
  Property *pNext = nullptr;   // next sibling, in text order
  Property *pChild = nullptr;  // first child
  uint32_t dwType = 0;
  uint32_t dwKeyOffset = 0;    // in the text copy; the length counts both quotes
  uint32_t dwKeyLength = 0;    // 0: no key
  uint32_t dwValueOffset = 0;  // strings: with quotes; objects, arrays: bracket to bracket
  uint32_t dwValueLength = 0;
};

class mJSONParser {
 public:
  mJSONParser() = default;
  virtual ~mJSONParser();
  mJSONParser(const mJSONParser &) = delete;
  mJSONParser &operator=(const mJSONParser &) = delete;

  // Parses text (zero terminated). On success *errorPosition is 0. On a
  // syntax error it is the index of the character where parsing stopped (the
  // text's length when it ended too early), and the result is false. An
  // empty text gives false and leaves the position untouched.
  bool Load(const char *text, long *errorPosition);
  // Looks a value up; *value receives a zero-terminated copy of its text
  // (strings without their quotes), owned by the parser until the next
  // lookup or Unload; *type the node type. Keys match exactly.
  bool GetKeyValue(const char *path, char **value, int *type);
  void Unload();

 private:
  bool ParseValue(Property *node, unsigned depth);
  bool ParseContainer(Property *node, unsigned depth, bool object);
  bool ParseString();
  bool ParseNumber();
  bool ParseWord(const char *word);
  void SkipSpace();
  static void FreeTree(Property *node);

  char *m_pLastValue = nullptr;
  char *m_pText = nullptr;
  int32_t m_nLength = 0;
  uint32_t m_dwPos = 0;
  Property *m_pRoot = nullptr;
};

}  // namespace kz

#endif
