/*
 * Exercises _com_error and the per-thread error object behind it. An error object is filled
 * through ICreateErrorInfo, read through IErrorInfo and parked on the thread with SetErrorInfo;
 * GetErrorInfo or _com_issue_errorex then takes it off again. Reference counts matter throughout,
 * because these steps share or hand over references. Other tests cover the message text and the
 * 16-bit codes derived from an HRESULT.
 */
#include "compat/com/com_error.h"

#include <gtest/gtest.h>

#include <exception>
#include <thread>
#include <type_traits>

#include "compat/com/com.h"
#include "tests/support/CountedObject.h"

namespace {

// A std::exception base would let general handlers swallow COM errors before the code that expects
// them.
static_assert(!std::is_base_of_v<std::exception, _com_error>);

TEST(ComError, MessageTexts) {
  struct Case {
    HRESULT hr;
    const char16_t* text;
  };
  // The IDispatch number is the distance from 0x80040200: 0x8004FFFF - 0x80040200 = 0xFDFF =
  // 65023. Codes with no known text are printed in hex without leading zeros.
  const Case cases[] = {
      {E_INVALIDARG, u"The parameter is incorrect."},
      {E_FAIL, u"Unspecified error"},
      {REGDB_E_CLASSNOTREG, u"Class not registered"},
      {MakeHResult(0x80040201u), u"IDispatch error #1"},
      {MakeHResult(0x8004FFFFu), u"IDispatch error #65023"},
      // The first code of the range has number 0, which reads as no dispatch error.
      {MakeHResult(0x80040200u), u"Unknown error 0x80040200"},
      {MakeHResult(0x8FFF0001u), u"Unknown error 0x8FFF0001"},
      {MakeHResult(0x00000ABCu), u"Unknown error 0xABC"},
  };
  for (const Case& c : cases) {
    _com_error e(c.hr);
    EXPECT_EQ(std::u16string(e.ErrorMessage()), c.text) << std::hex << c.hr;
    EXPECT_EQ(e.Error(), c.hr);
  }
}

TEST(ComError, WCodeRoundTrip) {
  EXPECT_EQ(_com_error(MakeHResult(0x80040205u)).WCode(), 5);
  EXPECT_EQ(_com_error(E_FAIL).WCode(), 0);
  EXPECT_EQ(_com_error::WCodeToHRESULT(5), MakeHResult(0x80040205u));
  // 0x80040200 + 0xFE00 would be 0x80050000, outside the range, so the result is the range's last
  // code.
  EXPECT_EQ(_com_error::WCodeToHRESULT(0xFE00), MakeHResult(0x8004FFFFu));
}

ICreateErrorInfo* MakeInfo(const char16_t* source, const char16_t* description) {
  ICreateErrorInfo* c = nullptr;
  EXPECT_EQ(CreateErrorInfo(&c), S_OK);
  c->SetSource(const_cast<LPOLESTR>(source));
  c->SetDescription(const_cast<LPOLESTR>(description));
  return c;
}

// Adds a reference of its own, so the caller releases both this pointer and the one passed in.
IErrorInfo* AsErrorInfo(ICreateErrorInfo* c) {
  IErrorInfo* info = nullptr;
  EXPECT_EQ(c->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  return info;
}

TEST(ComError, CarriesSourceAndDescription) {
  ICreateErrorInfo* c = MakeInfo(u"Probe", u"went wrong");
  IErrorInfo* info = AsErrorInfo(c);
  c->Release();
  _com_error e(E_FAIL, info);  // takes the reference
  _com_error copy = e;
  EXPECT_TRUE(copy.Source() == u"Probe");
  EXPECT_TRUE(copy.Description() == u"went wrong");
  IErrorInfo* got = e.ErrorInfo();
  EXPECT_EQ(got, info);
  got->Release();

  _com_error bare(E_FAIL);
  EXPECT_EQ(bare.ErrorInfo(), nullptr);
  EXPECT_EQ(bare.Source().length(), 0u);
  bare = copy;
  EXPECT_TRUE(bare.Description() == u"went wrong");
}

TEST(ErrorInfo, PerThreadAndTakenOnce) {
  ICreateErrorInfo* c = MakeInfo(u"s", u"d");
  IErrorInfo* info = AsErrorInfo(c);
  c->Release();
  ASSERT_EQ(SetErrorInfo(0, info), S_OK);
  // The thread's slot holds its own reference, so the test's can go.
  info->Release();

  std::thread other([] {
    // Starts non-null to show that the call writes null when the thread has no error object.
    IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
    EXPECT_EQ(none, nullptr);
  });
  other.join();

  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  BSTR d = nullptr;
  got->GetDescription(&d);
  EXPECT_EQ(std::u16string(d), u"d");
  SysFreeString(d);
  got->Release();
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

TEST(ErrorInfo, LeftOnAThreadIsReleasedWhenItEnds) {
  ICreateErrorInfo* c = MakeInfo(u"s", u"d");
  IErrorInfo* info = AsErrorInfo(c);
  c->Release();
  std::thread other([info] { EXPECT_EQ(SetErrorInfo(0, info), S_OK); });
  other.join();
  // Zero left means the ended thread gave back its reference and the test held the last one.
  EXPECT_EQ(info->Release(), 0u);
}

// An object that says it supports error information for one interface.
class Supporter final : public haulserv::test::UncountedObject<ISupportErrorInfo> {
 public:
  explicit Supporter(REFIID supported) : supported_(supported) {}
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == supported_ ? S_OK : S_FALSE; }

 private:
  IID supported_;
};

TEST(ComError, IssueErrorExTakesTheThreadsErrorObjectOnlyWhenSupported) {
  Supporter obj(IID_IStream);
  // Puts a fresh error object on the current thread, which then holds the last reference to it.
  auto arm = [] {
    ICreateErrorInfo* c = MakeInfo(u"src", u"desc");
    IErrorInfo* info = AsErrorInfo(c);
    c->Release();
    SetErrorInfo(0, info);
    info->Release();
  };

  arm();
  try {
    _com_issue_errorex(E_ACCESSDENIED, &obj, IID_IStream);
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_TRUE(e.Source() == u"src");
  }
  IErrorInfo* left = nullptr;
  // The thrown error took the object, so the thread's slot is empty.
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);

  arm();
  try {
    _com_issue_errorex(E_ACCESSDENIED, &obj, IID_IDispatch);
    FAIL();
  } catch (const _com_error& e) {
    IErrorInfo* info = e.ErrorInfo();
    EXPECT_EQ(info, nullptr);
  }
  // The object supports error information for IStream, not IDispatch, so the error object was left
  // on the thread.
  EXPECT_EQ(GetErrorInfo(0, &left), S_OK);
  left->Release();
}

TEST(ComError, IsNotCaughtAsStdException) {
  bool caughtAsCom = false;
  try {
    try {
      _com_issue_error(E_POINTER);
    } catch (const std::exception&) {
      FAIL() << "caught as std::exception";
    }
  } catch (const _com_error& e) {
    caughtAsCom = e.Error() == E_POINTER;
  }
  EXPECT_TRUE(caughtAsCom);
}

}  // namespace
