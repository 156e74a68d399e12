// A shared library opened with dlopen and a pattern for tables of its
// exported functions, each pointer typed from the declaration in the
// library's public header (decltype(&Function)). A changed signature in the
// header changes the table's type and so breaks the callers' build instead
// of a run.
//
// A table for another library is one list and one line:
//
//   #define MYLIB_EXPORTS(X) X(Open, MyOpen) X(Close, MyClose)
//   KZDL_TABLE(MyLib, MYLIB_EXPORTS)
//
//   kzdl::Library lib;
//   MyLib api;
//   if (!kzdl::Load(lib, api, path)) fprintf(stderr, "%s\n", lib.Error().c_str());
//   api.Open(...);
//
// X(member, symbol): `member` is the field's name in the table, `symbol` the
// exported function (declared in a header the list's file includes).
#ifndef KZ_TOOLS_DLAPI_DLLIBRARY_H
#define KZ_TOOLS_DLAPI_DLLIBRARY_H

#include <dlfcn.h>

#include <string>
#include <utility>
#include <vector>

namespace kzdl {

// One dlopen handle (RTLD_NOW | RTLD_LOCAL). Closing is explicit: a program
// that loads a driver once keeps it until the process ends, so the
// destructor leaves the library loaded.
class Library {
 public:
  Library() = default;
  Library(const Library &) = delete;
  Library &operator=(const Library &) = delete;
  Library(Library &&o) noexcept
      : handle_(o.handle_), path_(std::move(o.path_)), error_(std::move(o.error_)), missing_(std::move(o.missing_)) {
    o.handle_ = nullptr;
  }
  Library &operator=(Library &&o) noexcept {
    if (this != &o) {
      Close();
      handle_ = o.handle_;
      o.handle_ = nullptr;
      path_ = std::move(o.path_);
      error_ = std::move(o.error_);
      missing_ = std::move(o.missing_);
    }
    return *this;
  }

  bool Open(const std::string &path) {
    Close();
    path_ = path;
    missing_.clear();
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char *e = dlerror();
      error_ = "dlopen " + path + ": " + (e ? e : "failed");
    } else {
      error_.clear();
    }
    return handle_ != nullptr;
  }

  void Close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }

  bool IsOpen() const { return handle_ != nullptr; }
  void *Handle() const { return handle_; }
  const std::string &Path() const { return path_; }

  // The address of `name`, or null.
  void *Symbol(const char *name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

  // Sets `fn` to the export `name`; a missing export is noted (Missing(),
  // Error()) and leaves `fn` null.
  template <class F>
  bool Bind(F &fn, const char *name) {
    void *sym = Symbol(name);
    fn = reinterpret_cast<F>(sym);
    if (!sym) {
      missing_.push_back(name);
      if (error_.empty()) error_ = path_ + ": missing export";
      error_ += std::string(" ") + name;
    }
    return sym != nullptr;
  }

  // Exports that Bind did not find, in the order asked.
  const std::vector<std::string> &Missing() const { return missing_; }
  // Why Open or Bind failed; empty when nothing did.
  const std::string &Error() const { return error_; }

 private:
  void *handle_ = nullptr;
  std::string path_;
  std::string error_;
  std::vector<std::string> missing_;
};

// Opens `path` and binds every export of `table`; false (with lib.Error())
// when the library does not load or an export is missing.
template <class Table>
bool Load(Library &lib, Table &table, const std::string &path) {
  return lib.Open(path) && table.Bind(lib);
}

}  // namespace kzdl

#define KZDL_MEMBER_(member, symbol) decltype(&::symbol) member = nullptr;
#define KZDL_BIND_(member, symbol) ok = lib.Bind(member, #symbol) && ok;
#define KZDL_NAME_(member, symbol) #symbol,

// struct Name: one typed pointer per entry of LIST, Bind(Library &) looking
// them all up (true when all were found) and kSymbols, the export names.
#define KZDL_TABLE(Name, LIST)                                   \
  struct Name {                                                  \
    LIST(KZDL_MEMBER_)                                           \
    static constexpr const char *kSymbols[] = {LIST(KZDL_NAME_)}; \
    bool Bind(::kzdl::Library &lib) {                            \
      bool ok = true;                                            \
      LIST(KZDL_BIND_)                                           \
      return ok;                                                 \
    }                                                            \
  }

#endif
