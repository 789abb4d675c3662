// Aggregation: the inner object's interfaces belong to the outer object's identity.
#include <gtest/gtest.h>

#include "compat/atl/atl.h"

namespace {

struct IInner : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{1D2E3F40-5A6B-4C7D-8E9F-A0B1C2D3E4F5}");
  virtual int Inner() = 0;
};
struct IOuter : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{2E3F4051-6B7C-4D8E-9FA0-B1C2D3E4F506}");
  virtual int Outer() = 0;
};

int g_innerAlive = 0;

constexpr CLSID kInnerClass = compat::MakeGuid("{3F405162-7C8D-4E9F-A0B1-C2D3E4F50617}");

class CInner : public CComObjectRootEx<CComMultiThreadModel>, public CComCoClass<CInner, &kInnerClass>, public IInner {
 public:
  BEGIN_COM_MAP(CInner)
  COM_INTERFACE_ENTRY(IInner)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CInner() { ++g_innerAlive; }
  ~CInner() { --g_innerAlive; }
  HRESULT FinalConstruct() { return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p); }
  void FinalRelease() { m_marshaler.Release(); }
  int Inner() override { return 10; }
  CComPtr<IUnknown> m_marshaler;
};

class COuter : public CComObjectRootEx<CComMultiThreadModel>, public IOuter {
 public:
  BEGIN_COM_MAP(COuter)
  COM_INTERFACE_ENTRY(IOuter)
  COM_INTERFACE_ENTRY_AGGREGATE(IInner::kIid, m_inner.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct() {
    return CInner::_CreatorClass::CreateInstance(GetControllingUnknown(), IID_IUnknown,
                                                 reinterpret_cast<void**>(&m_inner.p));
  }
  void FinalRelease() { m_inner.Release(); }
  int Outer() override { return 20; }
  CComPtr<IUnknown> m_inner;
};

CComPtr<IUnknown> Identity(IUnknown* p) {
  CComPtr<IUnknown> u;
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u)), S_OK);
  return u;
}

TEST(Aggregation, QueryInterfaceIdentity) {
  CComPtr<IOuter> outer;
  ASSERT_EQ((CComCreator<CComObject<COuter>>::CreateInstance(nullptr, IOuter::kIid, reinterpret_cast<void**>(&outer))),
            S_OK);
  EXPECT_EQ(g_innerAlive, 1);

  CComQIPtr<IInner> inner(outer);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->Inner(), 10);

  // Every interface leads to the same IUnknown: the outer object's.
  CComPtr<IUnknown> id = Identity(outer);
  EXPECT_EQ(Identity(inner).p, id.p);
  // And from the inner interface back to the outer one (symmetric, transitive).
  CComQIPtr<IOuter> back(inner);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.p, outer.p);
  // The inner object's marshaler reports the outer identity too.
  CComQIPtr<IMarshal> marshal(outer);
  EXPECT_FALSE(marshal);  // the outer object does not hand IMarshal on
  CComQIPtr<IMarshal> innerMarshal;
  // Reached through the inner object's own unknown, as the outer object sees it.
  COuter* o = static_cast<CComObject<COuter>*>(outer.p);
  ASSERT_EQ(o->m_inner->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&innerMarshal)), S_OK);
  EXPECT_EQ(Identity(innerMarshal).p, id.p);
  innerMarshal.Release();

  // References taken through the inner interface count on the outer object.
  LONG before = o->m_dwRef;
  inner->AddRef();
  EXPECT_EQ(o->m_dwRef, before + 1);
  inner->Release();
  EXPECT_EQ(o->m_dwRef, before);

  inner.Release();
  back.Release();
  id.Release();
  outer.Release();
  EXPECT_EQ(g_innerAlive, 0);
}

TEST(Aggregation, FactoryRulesForAnOuterObject) {
  CComObject<COuter>* holder = nullptr;
  ASSERT_EQ(CComObject<COuter>::CreateInstance(&holder), S_OK);
  CComPtr<IOuter> keep(holder);
  IUnknown* outerUnknown = holder->GetControllingUnknown();

  // The class factory hands an aggregated object out as its own unknown only.
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(CInner::_ClassFactoryCreatorClass::CreateInstance(
                reinterpret_cast<void*>(&CInner::_CreatorClass::CreateInstance), IClassFactory::kIid,
                reinterpret_cast<void**>(&factory)),
            S_OK);
  IInner* direct = reinterpret_cast<IInner*>(1);
  EXPECT_EQ(factory->CreateInstance(outerUnknown, IInner::kIid, reinterpret_cast<void**>(&direct)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(direct, nullptr);
  int alive = g_innerAlive;
  CComPtr<IUnknown> innerUnknown;
  ASSERT_EQ(factory->CreateInstance(outerUnknown, IID_IUnknown, reinterpret_cast<void**>(&innerUnknown)), S_OK);
  EXPECT_EQ(g_innerAlive, alive + 1);
  // Its own unknown is not the outer identity, its other interfaces are.
  EXPECT_NE(innerUnknown.p, outerUnknown);
  CComPtr<IInner> viaInner;
  ASSERT_EQ(innerUnknown->QueryInterface(IInner::kIid, reinterpret_cast<void**>(&viaInner)), S_OK);
  EXPECT_EQ(Identity(viaInner).p, outerUnknown);
  viaInner.Release();
  innerUnknown.Release();
  EXPECT_EQ(g_innerAlive, alive);

  // Without an outer object the plain form is made.
  CComPtr<IInner> plain;
  ASSERT_EQ(factory->CreateInstance(nullptr, IInner::kIid, reinterpret_cast<void**>(&plain)), S_OK);
  EXPECT_EQ(Identity(plain).p, static_cast<IUnknown*>(plain.p));
}

TEST(Aggregation, CreatorChoices) {
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ((CComCreator2<CComCreator<CComObject<CInner>>, CComFailCreator<CLASS_E_NOAGGREGATION>>::CreateInstance(
                reinterpret_cast<void*>(1), IID_IUnknown, &p)),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CComFailCreator<E_FAIL>::CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
