// The COM object model: reference-counted interfaces found by GUID.
#pragma once

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace tessaro::com {

using literals::operator""_guid;

// Every interface declares `static constexpr IID kIID` and, when it extends another interface
// than IUnknown, `using Base = ...;` so that QueryInterface finds its ancestors too.
struct IUnknown {
  static constexpr IID kIID = "{00000000-0000-0000-C000-000000000046}"_guid;
  virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  static constexpr IID kIID = "{00000001-0000-0000-C000-000000000046}"_guid;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL32 lock) = 0;

 protected:
  ~IClassFactory() = default;
};

template <class I>
constexpr const IID& IidOf() {
  return I::kIID;
}

namespace detail {
template <class I, class = void>
struct HasBase : std::false_type {};
template <class I>
struct HasBase<I, std::void_t<typename I::Base>> : std::true_type {};

// True when `iid` names I or one of the interfaces I extends (IUnknown excluded).
template <class I>
constexpr bool NamesInterfaceOrAncestor(REFIID iid) {
  if (iid == I::kIID) return true;
  if constexpr (HasBase<I>::value) return NamesInterfaceOrAncestor<typename I::Base>(iid);
  return false;
}

template <class Self, class I, class... Rest>
bool FindInterface(Self* self, REFIID iid, void** ppv) {
  if (NamesInterfaceOrAncestor<I>(iid)) {
    I* p = static_cast<I*>(self);
    *ppv = p;  // an ancestor shares the address of the leaf under single inheritance
    return true;
  }
  if constexpr (sizeof...(Rest) > 0) return FindInterface<Self, Rest...>(self, iid, ppv);
  return false;
}

template <class Self, class First, class...>
IUnknown* AsUnknown(Self* self) {
  return static_cast<First*>(self);
}
}  // namespace detail

// Smart pointer holding one counted reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For out-parameters: releases what is held and hands out the slot.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  void** ReleaseAndGetVoidAddress() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }

  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(U::kIID, out.ReleaseAndGetVoidAddress());
    return out;
  }
  template <class U>
  HRESULT As(ComPtr<U>& out) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(U::kIID, out.ReleaseAndGetVoidAddress());
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Base for objects implementing one or more interfaces. Starts with a count of 0: wrap the new
// object in a ComPtr (or use MakeCom) to take the first reference.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid == IUnknown::kIID) {
      *ppv = detail::AsUnknown<ComObject, Interfaces...>(this);
    } else if (!detail::FindInterface<ComObject, Interfaces...>(this, iid, ppv)) {
      return QueryExtraInterface(iid, ppv);
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  ULONG RefCount() const { return refs_.load(); }

 protected:
  // Derived classes answer further interfaces here; on success they set *ppv and AddRef.
  virtual HRESULT QueryExtraInterface(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> refs_{0};
};

// Adds interfaces to a class that already is a COM object (for example a filter base class).
template <class Base, class... Extra>
class ComExtend : public Base, public Extra... {
 public:
  using Base::Base;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (iid != IUnknown::kIID && detail::FindInterface<ComExtend, Extra...>(this, iid, ppv)) {
      AddRef();
      return S_OK;
    }
    return Base::QueryInterface(iid, ppv);
  }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }
};

template <class T, class... Args>
ComPtr<T> MakeCom(Args&&... args) {
  return ComPtr<T>(new T(std::forward<Args>(args)...));
}

}  // namespace tessaro::com
