/*
 * Parses a lenient form of JSON into a tree, finds values by paths such as "a.b[2].c", and writes
 * the tree back as JSON or XML. Nodes hold offsets and lengths into m_text rather than copies, so
 * text and tree have to be replaced together, which Load and Unload do. The parse methods share
 * the cursor m_pos, and where it stops on a failure is the error position Load reports. Look-ups
 * and deletion go through Find and need a loaded tree. DeleteKey changes the tree but not m_text,
 * so its effect on a container shows in Dump and GetXml, not in that container's raw value.
 */
#include "JsonLookup.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "log/DbgPrint.h"

namespace kz {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Characters allowed in a key written without quotes. The cast matters because isalnum is
// undefined for negative char values.
bool IsNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// The quote a string value starts with: 2 for \" and \', 1 for " and ', 0 for none.
size_t QuoteLength(const char *p, size_t n) {
  if (n >= 2 && p[0] == '\\' && (p[1] == '"' || p[1] == '\'')) return 2;
  if (n >= 1 && (p[0] == '"' || p[0] == '\'')) return 1;
  return 0;
}

}  // namespace

JsonLookup::~JsonLookup() { Unload(); }

// Frees the node, its children and all siblings after it. Siblings are handled by the loop and
// only children by recursion, so stack use follows nesting depth and not the length of an array.
void JsonLookup::FreeTree(Property *node) {
  while (node) {
    Property *next = node->next;
    FreeTree(node->child);
    delete node;
    node = next;
  }
}

void JsonLookup::Unload() {
  FreeTree(m_property);
  m_property = nullptr;
  m_text.clear();
  m_pos = 0;
}

// Any earlier document is dropped first, even if the new text then fails to parse. Empty text
// succeeds but leaves no tree, so later look-ups fail.
bool JsonLookup::Load(const std::string &text, long *errorPosition) {
  Unload();
  if (errorPosition) *errorPosition = 0;
  if (text.empty()) return true;
  if (text.size() > KZ_JSON_LOOKUP_MAX_TEXT) {
    DbgPrintf(1, "Deserialize: text longer than %u bytes...", unsigned(KZ_JSON_LOOKUP_MAX_TEXT));
    if (errorPosition) *errorPosition = long(KZ_JSON_LOOKUP_MAX_TEXT);
    return false;
  }
  m_text = text;
  if (!Deserialize()) {
    // m_pos still stands where parsing stopped. The partial tree is then freed, as its offsets
    // mean nothing once the text is cleared.
    if (errorPosition) *errorPosition = long(m_pos);
    FreeTree(m_property);
    m_property = nullptr;
    m_text.clear();
    return false;
  }
  return true;
}

void JsonLookup::SkipSpace() {
  while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
}

// Links the new node before it is parsed, so a failure midway still leaves it reachable from the
// root for FreeTree. For a first child, previous points to the parent and firstChild is set; for
// others it points to the sibling before. DeleteKey depends on this.
JsonLookup::Property *JsonLookup::NewChild(Property *parent, Property *last) {
  Property *p = new (std::nothrow) Property;
  if (!p) return nullptr;
  if (last) {
    last->next = p;
    p->previous = last;
  } else {
    parent->child = p;
    p->previous = parent;
    p->firstChild = 1;
  }
  return p;
}

bool JsonLookup::Deserialize() {
  m_pos = 0;
  SkipSpace();
  if (AtEnd()) {
    DbgPrintf(1, "Deserialize: we ran out of data...");
    return false;
  }
  char c = m_text[m_pos];
  // The root has to be an object or an array; a bare string or number is refused.
  if (c != '{' && c != '[') {
    DbgPrintf(1, "Deserialize: bad token...");
    return false;
  }
  m_property = new (std::nothrow) Property;
  if (!m_property) return false;
  if (c == '{') {
    if (!ParseObject(m_property, 1)) {
      DbgPrintf(1, "Deserialize: ParseObject failed...");
      return false;
    }
  } else if (!ParseArray(m_property, 1)) {
    DbgPrintf(1, "Deserialize: ParseArray failed...");
    return false;
  }
  SkipSpace();
  // Only white space may follow the root: {"a":1} x fails with the error position at the x.
  if (!AtEnd()) {
    DbgPrintf(1, "Deserialize: found cruft...");
    return false;
  }
  return true;
}

// Expects m_pos on the opening brace, which both callers have checked. The root counts as depth 1
// and ParseValue adds one per level; the limit bounds the recursion here and in the methods that
// later walk the tree.
bool JsonLookup::ParseObject(Property *node, unsigned depth) {
  if (depth > KZ_JSON_LOOKUP_MAX_DEPTH) {
    DbgPrintf(1, "ParseObject: nested deeper than %u levels...", KZ_JSON_LOOKUP_MAX_DEPTH);
    return false;
  }
  node->type = kObject;
  node->valueOffset = uint32_t(m_pos);
  ++m_pos;  // the opening brace
  return ParseMembers(node, depth, true);
}

bool JsonLookup::ParseArray(Property *node, unsigned depth) {
  if (depth > KZ_JSON_LOOKUP_MAX_DEPTH) {
    DbgPrintf(1, "ParseArray: nested deeper than %u levels...", KZ_JSON_LOOKUP_MAX_DEPTH);
    return false;
  }
  if (AtEnd() || m_text[m_pos] != '[') {
    DbgPrintf(1, "ParseArray: expected a open square bracket...");
    return false;
  }
  node->type = kArray;
  node->valueOffset = uint32_t(m_pos);
  ++m_pos;
  return ParseMembers(node, depth, false);
}

// Parses the members of either kind of container, starting just past the opening bracket. Objects
// differ by having a key before each value.
bool JsonLookup::ParseMembers(Property *node, unsigned depth, bool keyed) {
  const char *const name = keyed ? "ParseObject" : "ParseArray";
  const char close = keyed ? '}' : ']';
  SkipSpace();
  // Running out before the first member or before a member is logged in
  // the object's words for both kinds.
  if (AtEnd()) {
    DbgPrintf(1, "ParseObject: we ran out of data...");
    return false;
  }
  // An empty container is accepted here only. After a comma the loop demands another member, so
  // [1,] fails when ParseValue meets the bracket.
  if (m_text[m_pos] == close) {
    ++m_pos;
    node->valueLength = uint32_t(m_pos) - node->valueOffset;
    return true;
  }
  Property *last = nullptr;
  for (;;) {
    Property *child = NewChild(node, last);
    if (!child) return false;
    last = child;
    SkipSpace();
    if (AtEnd()) {
      DbgPrintf(1, "ParseObject: we ran out of data...");
      return false;
    }
    if (keyed && !ParseKey(child)) return false;
    if (!ParseValue(child, depth)) {
      DbgPrintf(1, "%s: ParseValue failed...", name);
      return false;
    }
    SkipSpace();
    if (AtEnd()) {
      DbgPrintf(1, "%s: we ran out of data...", name);
      return false;
    }
    char c = m_text[m_pos];
    if (c == ',') {
      ++m_pos;
      continue;
    }
    if (c == close) {
      ++m_pos;
      // The length takes in both brackets: for [1,2] it is 5, counted from the opening one.
      node->valueLength = uint32_t(m_pos) - node->valueOffset;
      return true;
    }
    DbgPrintf(1, keyed ? "ParseObject: expected a closing curly..."
                       : "ParseArray: expected a closing square bracket...");
    return false;
  }
}

// An object member's key and colon, up to its value.
bool JsonLookup::ParseKey(Property *child) {
  // The recorded range includes any quotes around the key; GetProperty strips them later.
  if (!ParseString(true, &child->keyOffset, &child->keyLength)) {
    DbgPrintf(1, "ParseObject: ParseString failed...");
    return false;
  }
  SkipSpace();
  if (AtEnd()) {
    DbgPrintf(1, "ParseObject: we ran out of data...");
    return false;
  }
  if (m_text[m_pos] != ':') {
    DbgPrintf(1, "ParseObject: expected a colon...");
    return false;
  }
  ++m_pos;
  SkipSpace();
  if (AtEnd()) {
    DbgPrintf(1, "ParseObject: we ran out of data...");
    return false;
  }
  // At this point m_pos is on a character of the value, which ParseValue relies on when it reads
  // without an end test.
  return true;
}

// The first character decides the kind. A backslash is let through to ParseString because strings
// may be delimited by \" or \' as well as by plain quotes.
bool JsonLookup::ParseValue(Property *node, unsigned depth) {
  char c = m_text[m_pos];
  static const char *const kTrue[] = {"ParseValue: it ain't tRue...", "ParseValue: it ain't trUe...",
                                      "ParseValue: it ain't truE..."};
  static const char *const kFalse[] = {"ParseValue: it ain't fAlse...", "ParseValue: it ain't faLse...",
                                       "ParseValue: it ain't falSe...", "ParseValue: it ain't falsE..."};
  static const char *const kNullWord[] = {"ParseValue: it ain't NULL...", "ParseValue: it ain't NULL...",
                                          "ParseValue: it ain't NULL..."};
  if (c == '"' || c == '\'' || c == '\\') {
    if (!ParseString(false, &node->valueOffset, &node->valueLength)) return false;
    node->type = kString;
    return true;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber(node);
  if (c == '[') return ParseArray(node, depth + 1);
  if (c == '{') return ParseObject(node, depth + 1);
  if (c == 't') return ParseLiteral(node, "true", kTrue, kBool);
  if (c == 'f') return ParseLiteral(node, "false", kFalse, kBool);
  if (c == 'n') return ParseLiteral(node, "null", kNullWord, kNull);
  DbgPrintf(1, "ParseValue: unexpected token at (%d)...<%d>", int(m_pos), int(static_cast<unsigned char>(c)));
  return false;
}

// Entry i - 1 of messages belongs to a mismatch at letter i. What follows the word is not checked
// here: in [truex] the word matches and ParseMembers then rejects the x.
bool JsonLookup::ParseLiteral(Property *node, const char *word, const char *const *messages, uint32_t type) {
  size_t n = strlen(word);
  node->valueOffset = uint32_t(m_pos);
  ++m_pos;  // the first letter chose the word
  for (size_t i = 1; i < n; ++i, ++m_pos) {
    if (AtEnd() || m_text[m_pos] != word[i]) {
      DbgPrintf(1, "%s", messages[i - 1]);
      return false;
    }
  }
  node->type = type;
  node->valueLength = uint32_t(n);
  return true;
}

// Stores the range with its quotes: "ab" starting at 10 gives offset 10 and length 4, and leaves
// m_pos at 14. Content is checked but not decoded.
bool JsonLookup::ParseString(bool name, uint32_t *offset, uint32_t *length) {
  const size_t start = m_pos;
  const char *text = m_text.data();
  const size_t size = m_text.size();
  size_t quote = QuoteLength(text + m_pos, size - m_pos);
  if (quote == 0) {
    // Keys may be bare words, ending at the first character that is not a name character. Values
    // have to be quoted.
    if (name && IsNameChar(text[m_pos])) {
      while (m_pos < size && IsNameChar(text[m_pos])) ++m_pos;
      *offset = uint32_t(start);
      *length = uint32_t(m_pos - start);
      return true;
    }
    DbgPrintf(1, name ? "ParseString: expected a valid property name..." : "ParseString: expected an opening quote...");
    return false;
  }
  // The string has to end with the same quote it began with, so a single-quoted string may contain
  // plain double quotes.
  const char q = text[m_pos + quote - 1];
  m_pos += quote;
  while (m_pos < size) {
    char c = text[m_pos];
    unsigned char uc = static_cast<unsigned char>(c);
    // Comparing as unsigned lets bytes from 128 up pass, so UTF-8 text is accepted unchanged.
    if (uc < 32 || uc == 127) {
      DbgPrintf(1, "ParseString: detected a control character...");
      return false;
    }
    // This has to come before the escape handling: in a string opened by \" the next \" is its
    // end, whereas in one opened by a plain quote it is an escaped character.
    bool closes = quote == 1 ? c == q : (c == '\\' && m_pos + 1 < size && text[m_pos + 1] == q);
    if (closes) {
      m_pos += quote;
      *offset = uint32_t(start);
      *length = uint32_t(m_pos - start);
      return true;
    }
    if (c == '\\') {
      if (m_pos + 1 >= size) break;
      char e = text[m_pos + 1];
      if (e == 'u') {
        static const char *const kDigit[] = {"ParseString: it ain't a \\uXxxx", "ParseString: it ain't a \\uxXxx",
                                             "ParseString: it ain't a \\uxxXx", "ParseString: it ain't a \\uxxxX"};
        for (int k = 0; k < 4; ++k) {
          size_t at = m_pos + 2 + size_t(k);
          if (at >= size || !IsHex(text[at])) {
            // Puts the error position on the offending digit, or at the end of the text if it ran
            // out.
            m_pos = at < size ? at : size;
            DbgPrintf(1, "%s", kDigit[k]);
            return false;
          }
        }
        m_pos += 6;
        continue;
      }
      // The separate test for 0 is needed because strchr also finds the terminating zero of its
      // list.
      if (!strchr("\"/\\bfnrt", e) || e == 0) {
        DbgPrintf(1, "ParseString: bad escape character at (%d)...<%d>", int(m_pos + 1),
                  int(static_cast<unsigned char>(e)));
        m_pos += 1;
        return false;
      }
      m_pos += 2;
      continue;
    }
    ++m_pos;
  }
  m_pos = size;
  DbgPrintf(1, "ParseString: expected a closing quote or something...");
  return false;
}

// Checks the form of a number and records its range without converting it. Reaching the end of the
// text is an error, since a number always sits inside a container that still has to be closed.
bool JsonLookup::ParseNumber(Property *node) {
  const size_t start = m_pos;
  bool intDigit = false, leadingZero = false, point = false, exponent = false, expSign = false, expDigit = false;
  for (;;) {
    if (AtEnd()) {
      DbgPrintf(1, "ParseNumber: problem with a number...");
      return false;
    }
    char c = m_text[m_pos];
    // The terminator is not consumed; ParseMembers needs to see the comma or bracket.
    if (IsSpace(c) || c == ',' || c == ']' || c == '}') break;
    if (c >= '0' && c <= '9') {
      if (exponent) {
        expDigit = true;
      } else if (!point) {
        // A further integer digit after a first 0 is refused, so 012 fails. 0.5 passes because
        // digits after the point do not come this way.
        if (leadingZero) {
          DbgPrintf(1, "ParseNumber: found a leading zero...");
          return false;
        }
        if (!intDigit && c == '0') leadingZero = true;
        intDigit = true;
      }
    } else if (c == '-') {
      if (m_pos == start) {
        // a leading minus
      } else if (exponent && !expSign && !expDigit && (m_text[m_pos - 1] == 'e' || m_text[m_pos - 1] == 'E')) {
        expSign = true;
      } else if (exponent) {
        DbgPrintf(1, "ParseNumber: bad exponent...");
        return false;
      } else {
        DbgPrintf(1, "ParseNumber: problem with how minus is being used...");
        return false;
      }
    } else if (c == '+') {
      if (exponent && !expSign && !expDigit && (m_text[m_pos - 1] == 'e' || m_text[m_pos - 1] == 'E')) {
        expSign = true;
      } else {
        DbgPrintf(1, "ParseNumber: bad exponent...");
        return false;
      }
    } else if (c == '.') {
      if (point || exponent || !intDigit) {
        DbgPrintf(1, "ParseNumber: bad decimal point...");
        return false;
      }
      point = true;
    } else if (c == 'e' || c == 'E') {
      if (exponent || !intDigit) {
        DbgPrintf(1, "ParseNumber: bad exponent...");
        return false;
      }
      exponent = true;
    } else {
      DbgPrintf(1, "ParseNumber: not a valid token in a number...");
      return false;
    }
    ++m_pos;
  }
  // Catches an exponent without digits, such as 1e or 1e+.
  if (exponent && !expDigit) {
    DbgPrintf(1, "ParseNumber: bad exponent...");
    return false;
  }
  node->type = kNumber;
  node->valueOffset = uint32_t(start);
  node->valueLength = uint32_t(m_pos - start);
  return true;
}

// ---- look-ups -------------------------------------------------------------------------

bool JsonLookup::GetProperty(const Property *node, std::string *key) {
  if (!node || !key) {
    DbgPrintf(1, "GetProperty: NULL argument...");
    return false;
  }
  const char *p = m_text.data() + node->keyOffset;
  size_t n = node->keyLength;
  size_t q = QuoteLength(p, n);
  // The length test keeps the subtraction from wrapping around. A bare key has q equal to 0 and is
  // copied whole; "abc" with quotes has n = 5 and yields the 3 characters between them.
  if (q && n >= 2 * q)
    key->assign(p + q, n - 2 * q);
  else
    key->assign(p, n);
  return true;
}

// Strings lose their quotes but keep their escapes as written. Objects and arrays come back as
// their source text, brackets included.
bool JsonLookup::GetValue(const Property *node, std::string *value, int *type) {
  if (!node || !value) {
    DbgPrintf(1, "GetValue: NULL argument...");
    return false;
  }
  const char *p = m_text.data() + node->valueOffset;
  size_t n = node->valueLength;
  if (node->type == kString) {
    size_t q = QuoteLength(p, n);
    value->assign(p + q, n >= 2 * q ? n - 2 * q : 0);
  } else {
    value->assign(p, n);
  }
  if (type) *type = int(node->type);
  return true;
}

JsonLookup::Property *JsonLookup::Find(const std::string &path, bool reportMissing, bool *unexpected) {
  *unexpected = false;
  // Callers have to make sure m_property is set. For "a.b[2]" the first round finds a and moves
  // level to its children; the second finds b and returns its third element.
  Property *level = m_property->child;
  size_t begin = 0;
  for (;;) {
    size_t dot = path.find('.', begin);
    bool lastPart = dot == std::string::npos;
    std::string part = path.substr(begin, lastPart ? std::string::npos : dot - begin);
    size_t bracket = part.find('[');
    std::string name = part.substr(0, bracket);
    Property *node = level;
    std::string key;
    for (; node; node = node->next) {
      GetProperty(node, &key);
      // The first match wins if a key occurs twice. Since the path is split at dots, a key that
      // contains one cannot be reached.
      if (key == name) break;
    }
    if (!node) break;
    switch (node->type) {
      case kString:
      case kBool:
      case kNumber:
      case kNull:
        if (lastPart) return node;
        // A plain value has nothing below it, so a path that goes on counts as not found.
        node = nullptr;
        break;
      case kObject:
        if (lastPart) return node;
        level = node->child;
        break;
      case kArray: {
        if (bracket == std::string::npos) {
          if (lastPart) return node;
          node = nullptr;
          break;
        }
        std::string index = part.substr(bracket);
        // The shortest valid index is three characters, such as [0].
        if (index.size() < 3 || index.back() != ']') {
          node = nullptr;
          break;
        }
        std::string digits = index.substr(1, index.size() - 2);
        // Nine digits at most keep the number within a 32-bit unsigned long. For b[1][2] the text
        // between the outer brackets is 1][2, which is not all digits, so chained indexes are not
        // found.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) {
          node = nullptr;
          break;
        }
        unsigned long at = strtoul(digits.c_str(), nullptr, 10);
        Property *e = node->child;
        for (unsigned long i = 0; e && i < at; ++i) e = e->next;
        if (!e) {
          node = nullptr;
          break;
        }
        if (lastPart) return e;
        // Only an object element can be descended into, because the next path part is matched as a
        // key.
        if (e->type != kObject) {
          node = nullptr;
          break;
        }
        level = e->child;
        break;
      }
      default:
        DbgPrintf(1, "GetCheck: unexpected error...%s", path.c_str());
        *unexpected = true;
        return nullptr;
    }
    if (!node) break;
    // Reached only when more parts follow, as a last part has returned or left the loop by now;
    // dot is therefore a real position.
    begin = dot + 1;
  }
  if (reportMissing) DbgPrintf(1, "GetCheck: key not found...%s", path.c_str());
  return nullptr;
}

// The outputs are reset first, so a failed look-up leaves an empty value and kNone. reportMissing
// governs just the message for a key that is not found.
bool JsonLookup::GetCheck(const std::string &path, std::string *value, int *type, bool reportMissing) {
  if (value) value->clear();
  if (type) *type = kNone;
  if (!m_property) {
    DbgPrintf(1, "GetCheck: m_property is NULL...");
    return false;
  }
  // An empty path stands for the whole document and returns the text exactly as loaded.
  if (path.empty()) {
    if (value) *value = m_text;
    if (type) *type = int(m_property->type);
    return true;
  }
  bool unexpected = false;
  Property *node = Find(path, reportMissing, &unexpected);
  if (!node) return false;
  std::string v;
  int t = 0;
  GetValue(node, &v, &t);
  if (value) *value = v;
  if (type) *type = t;
  return true;
}

// A missing key and an empty string both give an empty result; GetCheck tells them apart.
std::string JsonLookup::Get(const std::string &path, bool reportMissing) {
  std::string v;
  GetCheck(path, &v, nullptr, reportMissing);
  return v;
}

std::string JsonLookup::GetJson(const std::string &path) {
  std::string v = Get(path, true);
  size_t q = v.find('"');
  // Meant for JSON carried inside a string. If the first quote is escaped, as in {\"a\":1}, each
  // \" is turned into a plain quote, giving {"a":1}. A value whose first quote is plain stays as
  // it is.
  if (q != std::string::npos && q > 0 && v[q - 1] == '\\') stringReplaceAll(v, "\\\"", "\"");
  return v;
}

int JsonLookup::GetType(const std::string &path) {
  int t = 0;
  GetCheck(path, nullptr, &t, true);
  return t;
}

bool JsonLookup::DeleteKey(const std::string &path, bool reportMissing) {
  if (!m_property) {
    DbgPrintf(1, "GetCheck: m_property is NULL...");
    return false;
  }
  // The root cannot be deleted; Unload is the way to drop the whole tree.
  if (path.empty()) return false;
  bool unexpected = false;
  Property *node = Find(path, reportMissing, &unexpected);
  if (!node) return false;
  // For a first child, previous is the parent, so the parent's child pointer is moved on and the
  // next sibling takes over the firstChild mark. In an array, later elements move down by one
  // index.
  if (node->firstChild) {
    node->previous->child = node->next;
    if (node->next) {
      node->next->previous = node->previous;
      node->next->firstChild = 1;
    }
  } else {
    node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
  }
  // Has to be cut before freeing, because FreeTree follows next and would delete the remaining
  // siblings too.
  node->next = nullptr;
  FreeTree(node);
  return true;
}

void JsonLookup::stringReplaceAll(std::string &text, const std::string &from, const std::string &to) {
  // An empty search text would match at each position and the loop would not end.
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skips what was just inserted, so a replacement that contains the search text is not replaced
    // again.
    at += to.size();
  }
}

// ---- writing the tree back --------------------------------------------------------------

void JsonLookup::DumpNode(const Property *node, std::string &out) {
  std::string v;
  int t = 0;
  switch (node->type) {
    case kObject:
    case kArray: {
      // White space between tokens is dropped and keys get double quotes whatever they had before:
      // {a: 'x'} is written as {"a":"x"}.
      bool object = node->type == kObject;
      out += object ? '{' : '[';
      for (const Property *c = node->child; c; c = c->next) {
        if (c != node->child) out += ',';
        if (object) {
          std::string key;
          GetProperty(c, &key);
          out += '"' + key + "\":";
        }
        DumpNode(c, out);
      }
      out += object ? '}' : ']';
      break;
    }
    case kString:
      GetValue(node, &v, &t);
      out += '"' + v + '"';
      break;
    default:
      GetValue(node, &v, &t);
      out += v;
      break;
  }
}

std::string JsonLookup::Dump() {
  std::string out;
  if (m_property) DumpNode(m_property, out);
  return out;
}

void JsonLookup::XmlNode(const Property *node, const std::string &name, std::string &out) {
  static const char *const kPrefix[] = {"z:", "a:", "o:", "s:", "b:", "n:", "u:"};
  // The type is the index into kPrefix, so the order of the prefixes has to follow the type
  // constants. Types above kNull fall back to "z:".
  std::string tag = std::string(node->type <= kNull ? kPrefix[node->type] : "z:") + name;
  out += '<' + tag + '>';
  if (node->type == kObject || node->type == kArray) {
    for (const Property *c = node->child; c; c = c->next) {
      // Array elements have no key, so each becomes an element named item.
      std::string key = "item";
      if (node->type == kObject) GetProperty(c, &key);
      XmlNode(c, key, out);
    }
  } else {
    std::string v;
    int t = 0;
    GetValue(node, &v, &t);
    out += v;
  }
  out += "</" + tag + '>';
}

// An empty rootName is replaced by "root"; without a loaded tree the result is an empty string.
std::string JsonLookup::GetXml(const std::string &rootName) {
  std::string out;
  if (m_property) XmlNode(m_property, rootName.empty() ? "root" : rootName, out);
  return out;
}

}  // namespace kz
