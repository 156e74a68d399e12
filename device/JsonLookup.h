// The JSON reader of the older build generation's device-file readers: it
// keeps the loaded text, builds a tree of nodes that point into it and
// answers look-ups by a dotted key path ("a.b[2].c") with the value's text
// and type. Values are never converted: numbers, booleans, objects and
// arrays come back as written, strings without their quotes and without
// escape decoding.
//
// Between tokens the four JSON white-space characters are skipped. Member
// names may be written in double or single quotes, in backslash-escaped
// quotes, or unquoted. The text is at most KZ_JSON_LOOKUP_MAX_TEXT bytes and
// objects and arrays nest at most KZ_JSON_LOOKUP_MAX_DEPTH levels deep.
// Diagnostics go to the driver log.
#ifndef KZ_JSONLOOKUP_H
#define KZ_JSONLOOKUP_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kz {

constexpr size_t KZ_JSON_LOOKUP_MAX_TEXT = 64 * 1024;
constexpr unsigned KZ_JSON_LOOKUP_MAX_DEPTH = 32;

class JsonLookup {
 public:
  // Node types.
  enum : int {
    kNone = 0,
    kArray = 1,
    kObject = 2,
    kString = 3,
    kBool = 4,
    kNumber = 5,
    kNull = 6,
  };

  // One node of the tree; offsets into the loaded text.
  struct Property {
    int firstChild = 0;            // 1: the first child of its parent
    Property *previous = nullptr;  // previous sibling, or the parent for a first child
    Property *next = nullptr;
    Property *child = nullptr;     // first member or element
    uint32_t type = kNone;
    uint32_t keyOffset = 0, keyLength = 0;  // as written, quotes included; 0: none
    uint32_t valueOffset = 0, valueLength = 0;
  };

  struct KeyValue {
    std::string key;
    std::string value;
  };

  JsonLookup() = default;
  virtual ~JsonLookup();
  JsonLookup(const JsonLookup &) = delete;
  JsonLookup &operator=(const JsonLookup &) = delete;

  // Drops what was loaded; an empty text gives true with nothing loaded.
  // On failure *errorPosition is where parsing stopped and nothing stays
  // loaded; 0 on success.
  bool Load(const std::string &text, long *errorPosition);
  void Unload();
  bool Loaded() const { return m_property != nullptr; }

  // The value text at the path, or "" (logged when reportMissing).
  std::string Get(const std::string &path, bool reportMissing);
  // As Get with reporting; a value whose first double quote is escaped
  // (an object written inside a string) has every \" turned into ".
  std::string GetJson(const std::string &path);
  int GetType(const std::string &path);
  bool GetCheck(const std::string &path, std::string *value, int *type, bool reportMissing);
  bool GetProperty(const Property *node, std::string *key);
  bool GetValue(const Property *node, std::string *value, int *type);
  // Unlinks the node at the path and frees it with its children.
  bool DeleteKey(const std::string &path, bool reportMissing);
  // The tree as compact JSON text.
  std::string Dump();
  // The tree as nested XML elements whose names carry a type prefix.
  std::string GetXml(const std::string &rootName);

  static void stringReplaceAll(std::string &text, const std::string &from, const std::string &to);

 private:
  bool Deserialize();
  bool ParseObject(Property *node, unsigned depth);
  bool ParseArray(Property *node, unsigned depth);
  // The members after an object's or an array's opening bracket, up to and
  // with its closing one.
  bool ParseMembers(Property *node, unsigned depth, bool keyed);
  bool ParseKey(Property *child);
  bool ParseValue(Property *node, unsigned depth);
  bool ParseString(bool name, uint32_t *offset, uint32_t *length);
  bool ParseNumber(Property *node);
  bool ParseLiteral(Property *node, const char *word, const char *const *messages, uint32_t type);
  void SkipSpace();
  bool AtEnd() const { return m_pos >= m_text.size(); }
  Property *NewChild(Property *parent, Property *last);
  Property *Find(const std::string &path, bool reportMissing, bool *unexpected);
  static void FreeTree(Property *node);
  void DumpNode(const Property *node, std::string &out);
  void XmlNode(const Property *node, const std::string &name, std::string &out);

  std::string m_text;
  Property *m_property = nullptr;
  size_t m_pos = 0;
};

}  // namespace kz

#endif
