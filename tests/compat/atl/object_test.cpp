// The object root, the object templates, interface maps and the free-threaded marshaler entry.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "compat/atl/atl.h"

namespace {

// Puts one COM class with two interfaces and an aggregated marshaler through the ways of creating
// it, and checks identity, reference counts, failure paths and locking. The class logs its
// construction and release in a shared list, so a test can check the order of events as well as
// the results. The fixture empties that list and resets the forced failure before each test.
// Several tests also compare the module's lock count before and after, which would reveal an
// object left alive.
struct IWidget : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{7B3E9A10-4C2D-4E8F-9A1B-2C3D4E5F6071}");
  virtual int Id() = 0;
};
// A second interface gives the object a second base with its own address, so pointers to the two
// differ and only their IUnknown can be compared for identity.
struct IGadget : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{8C4F0B21-5D3E-4F90-AB2C-3D4E5F607182}");
  virtual int Size() = 0;
};

// It has no lock of its own. The threaded tests create the object before their threads start and
// release it after the join, so they do not write here concurrently.
std::vector<std::string> g_events;

class CWidget : public CComObjectRootEx<CComMultiThreadModel>, public IWidget, public IGadget {
 public:
  // Queries for IMarshal are passed on to m_marshaler, which stays null until FinalConstruct has
  // filled it.
  BEGIN_COM_MAP(CWidget)
  COM_INTERFACE_ENTRY(IWidget)
  COM_INTERFACE_ENTRY(IGadget)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct() {
    // Logged ahead of the forced failure, so that a failed creation leaves its trace too.
    g_events.push_back("construct");
    if (s_fail) return s_fail;
    // While this runs the object is held, so taking and dropping a reference is safe.
    CComPtr<IGadget> self;
    // Without that hold the count would go from 0 to 1 and back to 0 when self goes out of scope,
    // destroying the object during its own construction.
    QueryInterface(IGadget::kIid, reinterpret_cast<void**>(&self));
    // Passing the object's own unknown as the outer one makes the marshaler share the object's
    // identity. What is stored is the marshaler's private unknown.
    return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
  }
  // Runs after a failed FinalConstruct as well, so it must cope with a marshaler that was never
  // made; releasing an empty CComPtr does nothing.
  void FinalRelease() {
    g_events.push_back("release");
    m_marshaler.Release();
  }
  int Id() override { return 1; }
  int Size() override { return 2; }

  // Static because the creators build the object themselves and take no arguments for it; a test
  // sets it before creating.
  static HRESULT s_fail;
  CComPtr<IUnknown> m_marshaler;
};
HRESULT CWidget::s_fail = S_OK;

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    CWidget::s_fail = S_OK;
  }
};

TEST_F(ObjectTest, CreateInstanceCountsAndLocksTheModule) {
  // Compared as a difference, since the count belongs to the whole module and need not start at 0.
  LONG before = _pAtlModule->GetLockCount();
  CComObject<CWidget>* w = nullptr;
  ASSERT_EQ(CComObject<CWidget>::CreateInstance(&w), S_OK);
  EXPECT_EQ(w->m_dwRef, 0);  // the caller takes the first reference
  EXPECT_EQ(_pAtlModule->GetLockCount(), before + 1);
  EXPECT_EQ(g_events, std::vector<std::string>{"construct"});

  CComPtr<IWidget> widget;
  ASSERT_EQ(w->QueryInterface(&widget), S_OK);
  EXPECT_EQ(widget->Id(), 1);
  CComQIPtr<IGadget> gadget(widget);
  ASSERT_TRUE(gadget);
  EXPECT_EQ(gadget->Size(), 2);

  // One identity whatever interface is asked.
  CComPtr<IUnknown> u1, u2;
  widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u1));
  gadget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u2));
  EXPECT_EQ(u1.p, u2.p);
  EXPECT_TRUE(gadget.IsEqualObject(widget));

  // Starts as a non-null dummy, so the null found afterwards proves that the failed query cleared
  // it.
  IStream* none = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(widget->QueryInterface(IID_IStream, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // These four hold all the references. The raw pointer w holds none and dangles after the last
  // release.
  widget.Release();
  gadget.Release();
  u1.Release();
  u2.Release();
  EXPECT_EQ(g_events, (std::vector<std::string>{"construct", "release"}));
  EXPECT_EQ(_pAtlModule->GetLockCount(), before);
}

TEST_F(ObjectTest, FailedFinalConstructDestroysTheObject) {
  LONG before = _pAtlModule->GetLockCount();
  CWidget::s_fail = E_ACCESSDENIED;
  CComObject<CWidget>* w = reinterpret_cast<CComObject<CWidget>*>(1);
  EXPECT_EQ(CComObject<CWidget>::CreateInstance(&w), E_ACCESSDENIED);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(g_events, (std::vector<std::string>{"construct", "release"}));
  EXPECT_EQ(_pAtlModule->GetLockCount(), before);

  // The same failure through the creator that also queries for an interface; it must clear the
  // caller's pointer too.
  IWidget* p = reinterpret_cast<IWidget*>(1);
  EXPECT_EQ((CComCreator<CComObject<CWidget>>::CreateInstance(nullptr, IWidget::kIid, reinterpret_cast<void**>(&p))),
            E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(_pAtlModule->GetLockCount(), before);
}

TEST_F(ObjectTest, MakeComObjectSetsUpTheObjectBeforeHandingItOut) {
  LONG before = _pAtlModule->GetLockCount();
  IGadget* gadget = nullptr;
  ASSERT_EQ(MakeComObject<CWidget>(&gadget,
                                   [](CWidget& w) {
                                     // The set-up runs between FinalConstruct and the handing out,
                                     // as the order of events below confirms.
                                     g_events.push_back("init");
                                     EXPECT_EQ(w.m_dwRef, 1);  // held while it is set up
                                   }),
            S_OK);
  ASSERT_NE(gadget, nullptr);
  EXPECT_EQ(gadget->Size(), 2);
  EXPECT_EQ(gadget->Release(), 0u);  // the one reference was the caller's
  EXPECT_EQ(g_events, (std::vector<std::string>{"construct", "init", "release"}));

  // Asking for the class itself instead of an interface also yields exactly one reference, which
  // the caller must release.
  CWidget* widget = nullptr;
  ASSERT_EQ(MakeComObject<CWidget>(&widget), S_OK);
  EXPECT_EQ(widget->m_dwRef, 1);
  EXPECT_EQ(static_cast<IWidget*>(widget)->Release(), 0u);
  EXPECT_EQ(_pAtlModule->GetLockCount(), before);
}

TEST_F(ObjectTest, MakeComObjectHandsOutNothingWhenCreationOrSetUpFails) {
  LONG before = _pAtlModule->GetLockCount();
  IWidget* widget = reinterpret_cast<IWidget*>(1);
  EXPECT_EQ(MakeComObject<CWidget>(static_cast<IWidget**>(nullptr)), E_POINTER);

  CWidget::s_fail = E_ACCESSDENIED;
  bool initialized = false;
  // The set-up must not see an object whose FinalConstruct failed, so the flag stays false.
  EXPECT_EQ(MakeComObject<CWidget>(&widget, [&](CWidget&) { initialized = true; }), E_ACCESSDENIED);
  EXPECT_EQ(widget, nullptr);
  EXPECT_FALSE(initialized);
  CWidget::s_fail = S_OK;

  // A set-up that throws takes the new object with it.
  g_events.clear();
  // Back to a dummy value, so that the null below can only come from the call that throws.
  widget = reinterpret_cast<IWidget*>(1);
  EXPECT_THROW(MakeComObject<CWidget>(&widget, [](CWidget&) { throw E_OUTOFMEMORY; }), HRESULT);
  EXPECT_EQ(widget, nullptr);
  EXPECT_EQ(g_events, (std::vector<std::string>{"construct", "release"}));
  EXPECT_EQ(_pAtlModule->GetLockCount(), before);
}

TEST_F(ObjectTest, TheMarshalerAnswersForTheObject) {
  CComPtr<IWidget> widget;
  ASSERT_EQ((CComCreator<CComObject<CWidget>>::CreateInstance(nullptr, IWidget::kIid,
                                                              reinterpret_cast<void**>(&widget))),
            S_OK);
  CComQIPtr<IMarshal> marshal(widget);
  ASSERT_TRUE(marshal);
  // The marshaler's IMarshal belongs to the object: it leads back to the object's identity.
  CComQIPtr<IWidget> back(marshal);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.p, widget.p);
  EXPECT_TRUE(marshal.IsEqualObject(widget));
  // Failing creation of the object type through a creator of a wrong interface.
  IStream* s = nullptr;
  // Here construction succeeds and the query after it fails, so the creator has to report the
  // query's error.
  EXPECT_EQ((CComCreator<CComObject<CWidget>>::CreateInstance(nullptr, IID_IStream, reinterpret_cast<void**>(&s))),
            E_NOINTERFACE);
}

TEST_F(ObjectTest, CountsAreAtomicAcrossThreads) {
  CComPtr<IWidget> widget;
  ASSERT_EQ((CComCreator<CComObject<CWidget>>::CreateInstance(nullptr, IWidget::kIid,
                                                              reinterpret_cast<void**>(&widget))),
            S_OK);
  std::vector<std::thread> threads;
  // Four threads make 10000 balanced pairs each. A lost update would leave the count off 1, or
  // bring it to 0 and destroy the object early.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        widget->AddRef();
        widget->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(static_cast<CComObject<CWidget>*>(widget.p)->m_dwRef, 1);
  EXPECT_EQ(g_events, std::vector<std::string>{"construct"});
}

TEST_F(ObjectTest, ObjectLockSerialises) {
  CComObject<CWidget>* w = nullptr;
  ASSERT_EQ(CComObject<CWidget>::CreateInstance(&w), S_OK);
  // CreateInstance leaves the count at 0; this takes the first reference and frees the object when
  // the test ends.
  CComPtr<IWidget> hold(w);
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        CWidget::ObjectLock lock(w);
        CWidget::ObjectLock again(w);  // the lock is recursive
        // The counter is a plain int guarded by the object's lock alone. Four threads times 2000
        // rounds give 8000, and overlapping increments could lose some.
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

}  // namespace
