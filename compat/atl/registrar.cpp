/*
 * Turns a registry script into registry changes in four passes, each feeding the next: placeholder
 * substitution, splitting into words, parsing into a tree of keys, and a walk of that tree.
 * CRegObject::Run drives the passes and starts the walk only once the whole script has parsed.
 * Registering and unregistering share the tree and differ in the walk, where a key's flag picks
 * the action. The replacement list is the only object state kept between runs, so replacements
 * must be added before the script that uses them is run.
 */
#include "compat/atl/registrar.h"

#include <new>
#include <optional>
#include <string_view>

#include "compat/base/text.h"
#include "compat/registry/registry.h"

namespace {

constexpr HRESULT kScriptError = DISP_E_EXCEPTION;

enum class KeyFlag { kNone, kForceRemove, kNoRemove, kDelete };

struct RegValue {
  std::u16string name;  // empty: the default value
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct RegKey {
  std::u16string name;
  KeyFlag flag = KeyFlag::kNone;
  // Unset when the script has no "=" clause. That differs from an empty string: unset leaves the
  // default value of an existing key alone.
  std::optional<RegValue> defaultValue;
  std::vector<RegValue> values;
  std::vector<RegKey> subkeys;
};

struct RegRoot {
  HKEY root;
  std::vector<RegKey> keys;
};

struct Token {
  std::u16string text;
  // Keeps quoted text from acting as syntax: 'val' or '{' in quotes can name a key, as Parser::Is
  // matches unquoted tokens only.
  bool quoted = false;
};

// Copies the script once, left to right. Inserted text is not scanned again, so a % inside a
// replacement stays as it is. With MODULE mapped to a.dll, %MODULE% gives a.dll and 100%% gives
// 100%. An unpaired % fails even inside quotes, because quoting is not looked at until Tokenize.
HRESULT Substitute(std::u16string_view script, const std::vector<std::pair<std::u16string, std::u16string>>& repl,
                   std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != u'%') {
      out->push_back(script[i]);
      continue;
    }
    size_t end = script.find(u'%', i + 1);
    if (end == std::u16string_view::npos) return kScriptError;
    std::u16string_view key = script.substr(i + 1, end - i - 1);
    if (key.empty()) {
      out->push_back(u'%');
    } else {
      const std::u16string* value = nullptr;
      for (const auto& r : repl)
        if (compat::WStrEqualsFold(r.first, key)) value = &r.second;
      if (!value) return kScriptError;
      out->append(*value);
    }
    i = end;
  }
  return S_OK;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Only blanks and quotes end a bare word, so braces need blanks around them: "{ val" is two
// tokens, "{val" is one. This also lets a bare GUID in braces pass as a single key name.
HRESULT Tokenize(std::u16string_view text, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsBlank(text[i])) {
      ++i;
      continue;
    }
    Token t;
    if (text[i] == u'\'') {
      t.quoted = true;
      ++i;
      for (;;) {
        if (i >= text.size()) return kScriptError;
        if (text[i] == u'\'') {
          // Looks one character ahead to tell a doubled quote from the closing one: 'a''b' gives
          // a'b. The bounds test covers a closing quote that is the last character of the script.
          if (i + 1 < text.size() && text[i + 1] == u'\'') {
            t.text.push_back(u'\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text.push_back(text[i++]);
      }
    } else {
      while (i < text.size() && !IsBlank(text[i]) && text[i] != u'\'') t.text.push_back(text[i++]);
    }
    tokens->push_back(std::move(t));
  }
  return S_OK;
}

// Recursive descent over the token list with one cursor, pos_. Next moves past a token and Peek
// does not; both give null at the end, which Is treats as no match, so a script that stops early
// fails like one with a wrong word. The list must not change during parsing, as the methods hold
// pointers into it.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  HRESULT Parse(std::vector<RegRoot>* roots) {
    while (pos_ < tokens_.size()) {
      RegRoot r;
      if (!RootKey(Next(), &r.root)) return kScriptError;
      if (!Expect(u"{")) return kScriptError;
      HRESULT hr = Body(&r.keys, nullptr, 1);
      if (FAILED(hr)) return hr;
      roots->push_back(std::move(r));
    }
    return S_OK;
  }

 private:
  const Token* Next() { return pos_ < tokens_.size() ? &tokens_[pos_++] : nullptr; }
  const Token* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  static bool Is(const Token* t, std::u16string_view word) {
    return t && !t->quoted && compat::WStrEqualsFold(t->text, word);
  }
  bool Expect(std::u16string_view word) { return Is(Next(), word); }

  static bool RootKey(const Token* t, HKEY* root) {
    if (Is(t, u"HKCR") || Is(t, u"HKEY_CLASSES_ROOT")) *root = HKEY_CLASSES_ROOT;
    else if (Is(t, u"HKCU") || Is(t, u"HKEY_CURRENT_USER")) *root = HKEY_CURRENT_USER;
    else if (Is(t, u"HKLM") || Is(t, u"HKEY_LOCAL_MACHINE")) *root = HKEY_LOCAL_MACHINE;
    else if (Is(t, u"HKU") || Is(t, u"HKEY_USERS")) *root = HKEY_USERS;
    else return false;
    return true;
  }

  static bool IsReserved(const Token* t) {
    return Is(t, u"{") || Is(t, u"}") || Is(t, u"=") || Is(t, u"ForceRemove") || Is(t, u"NoRemove") ||
           Is(t, u"Delete") || Is(t, u"val");
  }

  // A name: quoted, or any bare word that is not a keyword.
  bool Name(std::u16string* name, bool keyName) {
    const Token* t = Next();
    if (!t || (!t->quoted && IsReserved(t))) return false;
    // Each RegKey is one level of the tree, so a backslash, which would make a path, is refused.
    // An empty name would address the parent key itself, which the deleting code must never be
    // given.
    if (keyName && (t->text.empty() || t->text.find(u'\\') != std::u16string::npos)) return false;
    *name = t->text;
    return true;
  }

  // "= type 'data'", the "=" already read.
  bool Data(RegValue* v) {
    const Token* type = Next();
    const Token* data = Next();
    if (!type || type->quoted || !data) return false;
    if (Is(type, u"s")) {
      v->type = REG_SZ;
      const std::u16string& s = data->text;
      // Leaves room for the terminating null. Characters are stored low byte first: "ab" becomes
      // 61 00 62 00 00 00.
      v->data.resize((s.size() + 1) * sizeof(char16_t));
      for (size_t i = 0; i <= s.size(); ++i) {
        char16_t c = i < s.size() ? s[i] : u'\0';
        v->data[2 * i] = BYTE(c & 0xFF);
        v->data[2 * i + 1] = BYTE(c >> 8);
      }
      return true;
    }
    if (Is(type, u"d")) {
      std::u16string_view s = data->text;
      std::optional<uint64_t> n;
      if (s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X')) {
        uint64_t x = 0;
        // Ten characters are 0x and eight digits, the most that 32 bits can hold.
        if (s.size() > 10) return false;
        for (char16_t c : s.substr(2)) {
          int d = (c >= u'0' && c <= u'9') ? c - u'0'
                  : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                  : (c >= u'A' && c <= u'F') ? c - u'A' + 10
                                              : -1;
          if (d < 0) return false;
          x = x * 16 + unsigned(d);
        }
        n = x;
      } else {
        n = compat::ParseUInt64(s);
      }
      if (!n || *n > 0xFFFFFFFFu) return false;
      DWORD d = DWORD(*n);
      v->type = REG_DWORD;
      // Low byte first: 500 (0x1F4) becomes F4 01 00 00.
      v->data = {BYTE(d), BYTE(d >> 8), BYTE(d >> 16), BYTE(d >> 24)};
      return true;
    }
    if (Is(type, u"b")) {
      std::u16string_view s = data->text;
      if (s.size() % 2) return false;
      v->type = REG_BINARY;
      for (size_t i = 0; i < s.size(); i += 2) {
        // Characters outside ASCII are swapped for a non-digit, as the cast to char would drop
        // their high bits and turn U+0141 into A.
        int hi = compat::detail::HexValue(s[i] < 0x80 ? char(s[i]) : 'x');
        int lo = compat::detail::HexValue(s[i + 1] < 0x80 ? char(s[i + 1]) : 'x');
        if (hi < 0 || lo < 0) return false;
        v->data.push_back(BYTE(hi * 16 + lo));
      }
      return true;
    }
    return false;
  }

  // Entries up to the closing brace. Named values are allowed inside a key only.
  HRESULT Body(std::vector<RegKey>* keys, std::vector<RegValue>* values, size_t depth) {
    // Top-level keys are at depth 1. The limit bounds the recursion here and in the later walks of
    // the tree.
    if (depth > kRegMaxKeyDepth) return kScriptError;
    for (;;) {
      const Token* t = Peek();
      if (!t) return kScriptError;
      if (Is(t, u"}")) {
        ++pos_;
        return S_OK;
      }
      if (Is(t, u"val")) {
        ++pos_;
        if (!values) return kScriptError;
        RegValue v;
        // An empty name is refused because SetValue takes it to mean the key's default value.
        if (!Name(&v.name, false) || v.name.empty() || !Expect(u"=") || !Data(&v)) return kScriptError;
        values->push_back(std::move(v));
        continue;
      }
      RegKey k;
      if (Is(t, u"ForceRemove")) k.flag = KeyFlag::kForceRemove, ++pos_;
      else if (Is(t, u"NoRemove")) k.flag = KeyFlag::kNoRemove, ++pos_;
      else if (Is(t, u"Delete")) k.flag = KeyFlag::kDelete, ++pos_;
      if (!Name(&k.name, true)) return kScriptError;
      if (Is(Peek(), u"=")) {
        ++pos_;
        RegValue v;
        if (!Data(&v)) return kScriptError;
        k.defaultValue = std::move(v);
      }
      if (Is(Peek(), u"{")) {
        ++pos_;
        HRESULT hr = Body(&k.subkeys, &k.values, depth + 1);
        if (FAILED(hr)) return hr;
      }
      keys->push_back(std::move(k));
    }
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

HRESULT FromStatus(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(st)); }

bool Missing(LSTATUS st) { return st == ERROR_FILE_NOT_FOUND || st == ERROR_PATH_NOT_FOUND; }

// Deletes parent\name with everything under it; a missing key is not an error.
LSTATUS DeleteTree(HKEY parent, const std::u16string& name, size_t depth = 0) {
  if (depth > kRegMaxKeyDepth) return LSTATUS(ERROR_BADKEY);
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExW(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (Missing(st)) return ERROR_SUCCESS;
  if (st != ERROR_SUCCESS) return st;
  // RegDeleteKeyW does not delete a key that still has sub-keys, so the children go first. Index 0
  // is asked for each time because the child just found is deleted before the next call, which
  // moves the following one to the front.
  for (;;) {
    char16_t child[kRegMaxKeyNameChars + 1];
    DWORD len = DWORD(kRegMaxKeyNameChars + 1);
    st = RegEnumKeyExW(key, 0, child, &len, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    if (st == ERROR_SUCCESS) st = DeleteTree(key, std::u16string(child, len), depth + 1);
    if (st != ERROR_SUCCESS) {
      RegCloseKey(key);
      return st;
    }
  }
  RegCloseKey(key);
  st = RegDeleteKeyW(parent, name.c_str());
  return Missing(st) ? LSTATUS(ERROR_SUCCESS) : st;
}

LSTATUS SetValue(HKEY key, const RegValue& v) {
  return RegSetValueExW(key, v.name.empty() ? nullptr : v.name.c_str(), 0, v.type, v.data.data(),
                        DWORD(v.data.size()));
}

// Parents come before children, as a child is created through its parent's open handle. The first
// failure stops the loops through hr, but the handle is still closed, and what was already written
// stays. kNoRemove changes nothing here.
HRESULT RegisterKey(HKEY parent, const RegKey& k) {
  if (k.flag == KeyFlag::kDelete) return FromStatus(DeleteTree(parent, k.name));
  if (k.flag == KeyFlag::kForceRemove) {
    LSTATUS st = DeleteTree(parent, k.name);
    if (st != ERROR_SUCCESS) return FromStatus(st);
  }
  HKEY key = nullptr;
  LSTATUS st = RegCreateKeyExW(parent, k.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               &key, nullptr);
  if (st != ERROR_SUCCESS) return FromStatus(st);
  HRESULT hr = S_OK;
  if (k.defaultValue) hr = FromStatus(SetValue(key, *k.defaultValue));
  for (size_t i = 0; SUCCEEDED(hr) && i < k.values.size(); ++i) hr = FromStatus(SetValue(key, k.values[i]));
  for (size_t i = 0; SUCCEEDED(hr) && i < k.subkeys.size(); ++i) hr = RegisterKey(key, k.subkeys[i]);
  RegCloseKey(key);
  return hr;
}

// Works from the deepest keys up, so a parent's sub-keys are counted after its listed children
// have been handled. The default value is not deleted by itself: it goes with the key, or stays if
// the key stays.
HRESULT UnregisterKey(HKEY parent, const RegKey& k) {
  // Registering only deleted this key, so there is nothing to undo.
  if (k.flag == KeyFlag::kDelete) return S_OK;
  if (k.flag == KeyFlag::kForceRemove) return FromStatus(DeleteTree(parent, k.name));
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExW(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (Missing(st)) return S_OK;
  if (st != ERROR_SUCCESS) return FromStatus(st);
  HRESULT hr = S_OK;
  for (size_t i = 0; SUCCEEDED(hr) && i < k.subkeys.size(); ++i) hr = UnregisterKey(key, k.subkeys[i]);
  for (size_t i = 0; SUCCEEDED(hr) && i < k.values.size(); ++i) {
    st = RegDeleteValueW(key, k.values[i].name.c_str());
    if (!Missing(st)) hr = FromStatus(st);
  }
  DWORD subkeys = 0;
  // Counted while the handle is still open. A kNoRemove key skips this, as it stays whatever the
  // count.
  if (SUCCEEDED(hr) && k.flag != KeyFlag::kNoRemove)
    hr = FromStatus(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr));
  RegCloseKey(key);
  if (FAILED(hr) || k.flag == KeyFlag::kNoRemove) return hr;
  // A key that still has sub-keys holds what others registered: it stays.
  if (subkeys != 0) return S_OK;
  st = RegDeleteKeyW(parent, k.name.c_str());
  return Missing(st) ? S_OK : FromStatus(st);
}

}  // namespace

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
  if (!key || !item || !*key) return E_INVALIDARG;
  for (auto& r : replacements_) {
    if (compat::WStrEqualsFold(r.first, key)) {
      r.second = item;
      return S_OK;
    }
  }
  replacements_.emplace_back(key, item);
  return S_OK;
}

HRESULT CRegObject::ClearReplacements() {
  replacements_.clear();
  return S_OK;
}

HRESULT CRegObject::StringRegister(LPCOLESTR script) { return Run(script, true); }

HRESULT CRegObject::StringUnregister(LPCOLESTR script) { return Run(script, false); }

HRESULT CRegObject::Run(LPCOLESTR script, bool doRegister) {
  if (!script) return E_INVALIDARG;
  try {
    std::u16string text;
    HRESULT hr = Substitute(script, replacements_, &text);
    if (FAILED(hr)) return hr;
    std::vector<Token> tokens;
    hr = Tokenize(text, &tokens);
    if (FAILED(hr)) return hr;
    std::vector<RegRoot> roots;
    hr = Parser(std::move(tokens)).Parse(&roots);
    if (FAILED(hr)) return hr;
    // Both directions visit the top-level keys in script order and stop at the first failure,
    // without undoing what earlier keys changed.
    for (const RegRoot& r : roots) {
      for (const RegKey& k : r.keys) {
        hr = doRegister ? RegisterKey(r.root, k) : UnregisterKey(r.root, k);
        if (FAILED(hr)) return hr;
      }
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
