/*
 * Exercises the COM layer with GoogleTest: GUID text parsing and formatting, HRESULT constants,
 * and the ComObject, ComExtend and ComPtr templates. Small test interfaces with fixed GUIDs are
 * implemented by Both and Extended. Their constructor and destructor adjust a counter the caller
 * owns, so each test can check that releasing the last reference destroys the object exactly once.
 */
#include <gtest/gtest.h>

#include "platform/com/unknown.h"

namespace tessaro::com {
namespace {

// Uppercase text formats back unchanged, and lowercase parses to the same GUID. The _guid literal
// yields that value at compile time. Data4 keeps the last eight bytes in text order, so 0xA2 is
// first and 0x67 last.
TEST(Guid, ParseAndFormatRoundTrip) {
  const char* text = "{79376820-07D0-11CF-A24D-0020AFD79767}";
  auto g = ParseGuid(text);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Data1, 0x79376820u);
  EXPECT_EQ(g->Data2, 0x07D0);
  EXPECT_EQ(g->Data3, 0x11CF);
  EXPECT_EQ(g->Data4[0], 0xA2);
  EXPECT_EQ(g->Data4[7], 0x67);
  EXPECT_EQ(FormatGuid(*g), text);
  EXPECT_EQ(ParseGuid("{79376820-07d0-11cf-a24d-0020afd79767}"), g);
  constexpr GUID lit = "{79376820-07D0-11CF-A24D-0020AFD79767}"_guid;
  EXPECT_EQ(lit, *g);
}

// Each case breaks one rule of the braced form: empty text, missing braces, a short last group, a
// non-hex digit, a wrong separator, or a trailing space.
TEST(Guid, RejectsMalformedText) {
  for (const char* bad :
       {"", "{}", "79376820-07D0-11CF-A24D-0020AFD79767", "{79376820-07D0-11CF-A24D-0020AFD7976}",
        "{79376820-07D0-11CF-A24D-0020AFD7976G}", "{79376820+07D0-11CF-A24D-0020AFD79767}",
        "{79376820-07D0-11CF-A24D-0020AFD79767} "})
    EXPECT_FALSE(ParseGuid(bad)) << bad;
}

TEST(HResult, WindowsValues) {
  EXPECT_EQ(static_cast<uint32_t>(E_NOTIMPL), 0x80004001u);
  EXPECT_EQ(static_cast<uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<uint32_t>(VFW_E_TYPE_NOT_ACCEPTED), 0x8004022Au);
  EXPECT_TRUE(FAILED(E_FAIL));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  // Win32 code 2 goes under facility 7 with the failure bit set, giving 0x80070002.
  EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(2)), 0x80070002u);
}

struct IAlpha : IUnknown {
  static constexpr IID kIID = "{11111111-0000-0000-0000-000000000001}"_guid;
  virtual int Alpha() = 0;

 protected:
  // A protected destructor stops code outside the hierarchy from deleting an object through an
  // interface pointer, so destruction goes through the object itself.
  ~IAlpha() = default;
};
struct IAlphaPlus : IAlpha {
  static constexpr IID kIID = "{11111111-0000-0000-0000-000000000002}"_guid;
  using Base = IAlpha;
  virtual int Plus() = 0;

 protected:
  ~IAlphaPlus() = default;
};
struct IBeta : IUnknown {
  static constexpr IID kIID = "{11111111-0000-0000-0000-000000000003}"_guid;
  virtual int Beta() = 0;

 protected:
  ~IBeta() = default;
};
struct IGamma : IUnknown {
  static constexpr IID kIID = "{11111111-0000-0000-0000-000000000004}"_guid;
  virtual int Gamma() = 0;

 protected:
  ~IGamma() = default;
};

class Both : public ComObject<IAlphaPlus, IBeta> {
 public:
  explicit Both(int* alive) : alive_(alive) { ++*alive_; }
  ~Both() override { --*alive_; }
  int Alpha() override { return 1; }
  int Plus() override { return 2; }
  int Beta() override { return 3; }

 private:
  int* alive_;
};

class Extended : public ComExtend<Both, IGamma> {
 public:
  using ComExtend::ComExtend;
  int Gamma() override { return 4; }
};

TEST(ComObject, QueryInterfaceFindsEveryInterfaceAndAncestor) {
  int alive = 0;
  {
    ComPtr<IBeta> beta(new Both(&alive));
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(beta->Beta(), 3);
    auto plus = beta.As<IAlphaPlus>();
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->Plus(), 2);
    auto alpha = beta.As<IAlpha>();  // found through IAlphaPlus's ancestry
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->Alpha(), 1);
    EXPECT_FALSE(beta.As<IGamma>());
    // One identity for IUnknown, whichever interface asks.
    EXPECT_EQ(beta.As<IUnknown>().Get(), alpha.As<IUnknown>().Get());
    void* p = reinterpret_cast<void*>(1);
    // A failed query must null the out pointer, even when it held a value. A null out pointer is
    // reported as E_POINTER.
    EXPECT_EQ(beta->QueryInterface(IGamma::kIID, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(beta->QueryInterface(IGamma::kIID, nullptr), E_POINTER);
  }
  EXPECT_EQ(alive, 0);
}

TEST(ComObject, ExtendAddsInterfacesAndSharesTheCount) {
  int alive = 0;
  {
    auto obj = MakeCom<Extended>(&alive);
    ComPtr<IGamma> gamma = obj.As<IGamma>();
    ASSERT_TRUE(gamma);
    EXPECT_EQ(gamma->Gamma(), 4);
    auto beta = gamma.As<IBeta>();
    ASSERT_TRUE(beta);
    // obj, gamma and beta share one count across the base and extended interfaces, so there are
    // three references.
    EXPECT_EQ(obj->RefCount(), 3u);
    EXPECT_EQ(gamma.As<IUnknown>().Get(), beta.As<IUnknown>().Get());
  }
  EXPECT_EQ(alive, 0);
}

TEST(ComPtr, CopyMoveAttachDetach) {
  int alive = 0;
  auto a = MakeCom<Both>(&alive);
  {
    ComPtr<Both> b = a;
    EXPECT_EQ(a->RefCount(), 2u);
    ComPtr<Both> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(a->RefCount(), 2u);
  }
  EXPECT_EQ(a->RefCount(), 1u);
  // Detach gives up the reference without releasing it, and Attach adopts it without adding one,
  // so the count stays at 1 until Reset destroys the object.
  Both* raw = a.Detach();
  EXPECT_EQ(raw->RefCount(), 1u);
  auto again = ComPtr<Both>::Attach(raw);
  EXPECT_EQ(again->RefCount(), 1u);
  again.Reset();
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace tessaro::com
