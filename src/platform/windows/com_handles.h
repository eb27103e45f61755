// Owners of the COM references, BSTRs and VARIANTs the MSXML adapter holds,
// and the scope that keeps COM initialized while it works (mta_usage.h holds
// the apartment for a document's life).
#pragma once

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace reelpost::platform::windows {

template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  // From a derived interface, as IXMLDOMElement to IXMLDOMNode.
  template <typename Derived>
  ComPtr(ComPtr<Derived>&& other) noexcept : pointer_(other.Detach()) {
    static_assert(std::is_base_of_v<Interface, Derived>);
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { Reset(); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an out parameter: drops the current reference first.
  Interface** put() {
    Reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  Interface* Detach() { return std::exchange(pointer_, nullptr); }
  void Reset() {
    if (Interface* old = Detach()) old->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(pointer_, other.pointer_); }

 private:
  Interface* pointer_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
  Bstr& operator=(Bstr&&) = delete;
  Bstr(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }

  // Null when the text is too long for a BSTR or memory ran out.
  static Bstr From(std::u16string_view text) {
    Bstr result;
    if (text.size() <= UINT_MAX / sizeof(OLECHAR)) {
      result.text_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                                       static_cast<UINT>(text.size()));
    }
    return result;
  }

  BSTR get() const { return text_; }
  explicit operator bool() const { return text_ != nullptr; }
  BSTR* put() {
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
  }
  std::u16string ToText() const {
    if (text_ == nullptr) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(text_), SysStringLen(text_));
  }

 private:
  BSTR text_ = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&value_); }
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  Variant& operator=(Variant&&) = delete;
  Variant(const Variant&) = delete;
  ~Variant() { VariantClear(&value_); }

  static Variant Bool(bool value) {
    Variant result;
    result.value_.vt = VT_BOOL;
    result.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return result;
  }
  static Variant Int(LONG value) {
    Variant result;
    result.value_.vt = VT_I4;
    result.value_.lVal = value;
    return result;
  }

  // An array of the pieces' bytes, one after the other: the form of a text
  // that MSXML reads as bytes, by their declaration or as UTF-8. Empty when
  // memory ran out.
  static Variant Bytes(std::initializer_list<std::string_view> pieces) {
    std::size_t total = 0;
    for (const std::string_view piece : pieces) total += piece.size();
    Variant result;
    if (total > ULONG_MAX) return result;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(total));
    void* data = nullptr;
    if (array == nullptr || FAILED(SafeArrayAccessData(array, &data))) {
      if (array != nullptr) SafeArrayDestroy(array);
      return result;
    }
    char* out = static_cast<char*>(data);
    for (const std::string_view piece : pieces) out = std::copy(piece.begin(), piece.end(), out);
    SafeArrayUnaccessData(array);
    result.value_.vt = VT_ARRAY | VT_UI1;
    result.value_.parray = array;
    return result;
  }

  bool empty() const { return value_.vt == VT_EMPTY; }
  const VARIANT& get() const { return value_; }
  VARIANT* put() {
    VariantClear(&value_);
    return &value_;
  }
  std::u16string ToText() const {
    if (value_.vt != VT_BSTR || value_.bstrVal == nullptr) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(value_.bstrVal),
                          SysStringLen(value_.bstrVal));
  }

 private:
  VARIANT value_;
};

// The calling thread in COM for the length of one call. A thread already in
// an apartment of another kind (RPC_E_CHANGED_MODE) stays there, untouched.
class ComCallScope {
 public:
  ComCallScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComCallScope(const ComCallScope&) = delete;
  ComCallScope& operator=(const ComCallScope&) = delete;
  ~ComCallScope() {
    if (result_ == S_OK || result_ == S_FALSE) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT result_;
};

}  // namespace reelpost::platform::windows
