// Registry scripts: register, then unregister, and what stays.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "compat/atl/registrar.h"
#include "tests/compat/com/registry_fixture.h"

namespace {

using Registrar = comtest::TempRegistry;

// Reads a REG_DWORD below HKEY_CLASSES_ROOT. A missing key, a missing value or a value of another
// type comes back as 0xDEAD, so no test here may store that number as a real value.
DWORD Number(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
  DWORD v = 0, type = 0, bytes = sizeof v;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &bytes);
  RegCloseKey(key);
  return st == ERROR_SUCCESS && type == REG_DWORD ? v : 0xDEAD;
}

// Counts the direct sub-keys of a key. Its values and the keys further down are not part of the
// number, and a key that can't be opened gives 0xDEAD.
DWORD SubkeyCount(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0xDEAD;
  DWORD n = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return n;
}

// Puts the script grammar into one class registration: names with and without quotes, nested keys,
// default values after the equals sign, named values after val, and the s, d and b types. CLSID is
// shared with other classes and so is NoRemove, while the class's own key is ForceRemove and
// starts afresh at registration.
const char16_t kClassScript[] = uR"(HKCR
{
	Test.Thing.1 = s 'Thing Class'
	{
		CLSID = s '{C3B9E10B-7035-4B6F-8F2C-99A16E902273}'
	}
	Test.Thing = s 'Thing Class'
	{
		CLSID = s '{C3B9E10B-7035-4B6F-8F2C-99A16E902273}'
		CurVer = s 'Test.Thing.1'
	}
	NoRemove CLSID
	{
		ForceRemove {C3B9E10B-7035-4B6F-8F2C-99A16E902273} = s 'Thing Class'
		{
			ProgID = s 'Test.Thing.1'
			VersionIndependentProgID = s 'Test.Thing'
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			val AppID = s '%APPID%'
			'TypeLib' = s '{E3474FBE-AC7D-4F37-AA8B-436A6812BFE0}'
			val Flags = d '0x1F'
			val Count = d '42'
			val Blob = b '00FF10'
		}
	}
}
)";

const std::u16string kClassKey = u"CLSID\\{C3B9E10B-7035-4B6F-8F2C-99A16E902273}";

TEST_F(Registrar, ScriptRoundTripLeavesOnlyNoRemoveKeys) {
  CRegObject ro;
  // Both names must be set before the script runs, since %MODULE% and %APPID% occur in it and a
  // name without a replacement makes StringRegister fail.
  ASSERT_EQ(ro.AddReplacement(u"MODULE", u"/opt/lib/libthing.so"), S_OK);
  ASSERT_EQ(ro.AddReplacement(u"APPID", u"{92804E5C-C94D-475B-A647-CC764A206E2F}"), S_OK);
  // A stale sub-key from an earlier registration goes with its ForceRemove key.
  SetText(kClassKey + u"\\Stale", nullptr, u"old");
  ASSERT_EQ(ro.StringRegister(kClassScript), S_OK);

  EXPECT_EQ(Text(u"Test.Thing.1"), u"Thing Class");
  EXPECT_EQ(Text(u"Test.Thing.1\\CLSID"), u"{C3B9E10B-7035-4B6F-8F2C-99A16E902273}");
  EXPECT_EQ(Text(u"Test.Thing\\CurVer"), u"Test.Thing.1");
  EXPECT_EQ(Text(kClassKey), u"Thing Class");
  EXPECT_EQ(Text(kClassKey + u"\\InprocServer32"), u"/opt/lib/libthing.so");
  EXPECT_EQ(Text(kClassKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(Text(kClassKey, u"AppID"), u"{92804E5C-C94D-475B-A647-CC764A206E2F}");
  EXPECT_EQ(Text(kClassKey + u"\\TypeLib"), u"{E3474FBE-AC7D-4F37-AA8B-436A6812BFE0}");
  // Programmable is given no value in the script, so the existence of the key is what there is to
  // check.
  EXPECT_TRUE(KeyExists(kClassKey + u"\\Programmable"));
  EXPECT_FALSE(KeyExists(kClassKey + u"\\Stale"));
  // The d type takes both notations: '0x1F' is read as hexadecimal and gives 31, '42' is read as
  // decimal.
  EXPECT_EQ(Number(kClassKey, u"Flags"), 0x1Fu);
  EXPECT_EQ(Number(kClassKey, u"Count"), 42u);

  // Registering again gives the same result.
  ASSERT_EQ(ro.StringRegister(kClassScript), S_OK);
  // AppID, Flags, Count and Blob are values of the key, not sub-keys, so they don't count. A
  // second run that added keys instead of replacing them would change the number.
  EXPECT_EQ(SubkeyCount(kClassKey), 5u);  // ProgID, VersionIndependentProgID, Programmable, InprocServer32, TypeLib

  // Another class's key under the NoRemove CLSID must survive.
  SetText(u"CLSID\\{00000000-0000-0000-0000-000000000001}", nullptr, u"someone else");
  // Uses the same object, so the replacements set at the top still apply to the script.
  ASSERT_EQ(ro.StringUnregister(kClassScript), S_OK);
  // The ProgID keys have sub-keys too, but the script names those, so they go first and leave
  // their parent free to be removed.
  EXPECT_FALSE(KeyExists(u"Test.Thing.1"));
  EXPECT_FALSE(KeyExists(u"Test.Thing"));
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_TRUE(KeyExists(u"CLSID"));
  EXPECT_EQ(Text(u"CLSID\\{00000000-0000-0000-0000-000000000001}"), u"someone else");

  // Unregistering what is not there is no error.
  EXPECT_EQ(ro.StringUnregister(kClassScript), S_OK);
}

// Keys without NoRemove or ForceRemove are removed at unregistration when no sub-key is left in
// them. Values don't hold a key back; a sub-key from elsewhere does.
TEST_F(Registrar, PlainKeysWithForeignSubkeysStayAndNamedValuesGo) {
  const char16_t script[] = uR"(HKCR
{
	NoRemove AppID
	{
		'{92804E5C-C94D-475B-A647-CC764A206E2F}' = s 'Haulserv'
		'Haulserv.DLL'
		{
			val AppID = s '{92804E5C-C94D-475B-A647-CC764A206E2F}'
		}
	}
})";
  CRegObject ro;
  ASSERT_EQ(ro.StringRegister(script), S_OK);
  EXPECT_EQ(Text(u"AppID\\{92804E5C-C94D-475B-A647-CC764A206E2F}"), u"Haulserv");
  EXPECT_EQ(Text(u"AppID\\Haulserv.DLL", u"AppID"), u"{92804E5C-C94D-475B-A647-CC764A206E2F}");
  // Adds a foreign value to one key and a foreign sub-key to the other. The two cases end
  // differently below.
  SetText(u"AppID\\Haulserv.DLL", u"Other", u"kept");
  SetText(u"AppID\\{92804E5C-C94D-475B-A647-CC764A206E2F}\\Foreign", nullptr, u"x");
  ASSERT_EQ(ro.StringUnregister(script), S_OK);
  // Haulserv.DLL had no sub-keys: it goes, with the value someone else put there.
  EXPECT_FALSE(KeyExists(u"AppID\\Haulserv.DLL"));
  // The AppID key holds a sub-key the script never named: it stays.
  EXPECT_TRUE(KeyExists(u"AppID\\{92804E5C-C94D-475B-A647-CC764A206E2F}\\Foreign"));
  EXPECT_TRUE(KeyExists(u"AppID"));
}

// Replacement comes before the quotes are read, so a quote inside replacement text has to be
// doubled as in the script itself.
TEST_F(Registrar, ReplacementsAndQuoting) {
  CRegObject ro;
  ro.AddReplacement(u"Module", u"first");
  ro.AddReplacement(u"MODULE", u"/tmp/it''s here/lib.so");  // replaces, ignoring case
  ASSERT_EQ(ro.StringRegister(uR"(HKCR { 'Q Key' = s '%module% 100%% sure' { val 'Name With Space' = s 'a''b' } })"),
            S_OK);
  // %module% finds the second MODULE text, the doubled quote in it''s becomes one, and 100%%
  // becomes 100%.
  EXPECT_EQ(Text(u"Q Key"), u"/tmp/it's here/lib.so 100% sure");
  EXPECT_EQ(Text(u"Q Key", u"Name With Space"), u"a'b");
  ro.ClearReplacements();
  // With the replacements cleared the same name is unknown again. The script fails as a whole, and
  // X is not created even though its name was read before the error.
  EXPECT_EQ(ro.StringRegister(uR"(HKCR { X = s '%module%' })"), DISP_E_EXCEPTION);
  EXPECT_FALSE(KeyExists(u"X"));
}

// A script is checked to its end before the first write. Otherwise a failure halfway would leave a
// part of the registration behind.
TEST_F(Registrar, BadScriptsChangeNothing) {
  // Many of these have a well-formed start, such as a valid key A, so that a registrar writing as
  // it reads would be caught. The DWORD case is 2 to the power of 32, one more than the largest
  // value that fits.
  const char16_t* bad[] = {
      uR"(HKCR { A = s 'x' )",                       // no closing brace
      uR"(HKCR { A = s 'x )",                        // unterminated quote
      uR"(HKXX { A })",                              // unknown root
      uR"(HKCR { A = q 'x' })",                      // unknown type
      uR"(HKCR { A = d 'twelve' })",                 // not a number
      uR"(HKCR { A = d '4294967296' })",             // too big for a DWORD
      uR"(HKCR { A = b 'ABC' })",                    // odd hex digits
      uR"(HKCR { 'A\B' })",                          // a path, not a name
      uR"(HKCR { val X = s 'y' })",                  // a value needs a key
      uR"(HKCR { A = s '%UNSET%' })",                // missing replacement
      uR"(HKCR { A { val = s 'y' } })",              // value without a name
      uR"(HKCR { Good = s 'g' } HKCR { Bad = })",    // a later error stops it all
  };
  // A new object for each script keeps one failure from affecting the next, and the index in the
  // message tells which script went wrong.
  for (size_t i = 0; i < std::size(bad); ++i) {
    CRegObject ro;
    EXPECT_EQ(ro.StringRegister(bad[i]), DISP_E_EXCEPTION) << "script " << i;
    // Also catches 'A\B' being taken as a path, since creating that would create A on the way.
    EXPECT_FALSE(KeyExists(u"A"));
    EXPECT_FALSE(KeyExists(u"Good"));
  }
}

TEST_F(Registrar, DeleteKeyword) {
  // Makes Old and Deep as parents of Deeper, so Delete has to take a whole tree and not just an
  // empty key. It does so during registration.
  SetText(u"Old\\Deep\\Deeper", nullptr, u"x");
  CRegObject ro;
  ASSERT_EQ(ro.StringRegister(uR"(HKCR { Delete Old })"), S_OK);
  EXPECT_FALSE(KeyExists(u"Old"));
}

}  // namespace
