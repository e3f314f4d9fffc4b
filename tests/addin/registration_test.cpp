// Registration in the hive, and a host loading the add-in from it the way
// the mail client does.
#include <gtest/gtest.h>

#include "addin/addin_host.h"
#include "addin/addin_loader.h"
#include "addin/registration.h"
#include "core/product.h"

namespace tollgate {
namespace {

using namespace registration;

// The key the loader reads for this add-in.
constexpr const char* kAddinEntry = "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\Outlook\\Addins\\Tollgate.dsnTollgate";

// Registration functions write into the host's memory registry during each test and are detached
// afterwards.
class RegistrationTest : public AddinHost {
 protected:
  RegistrationTest() { useRegistry(registry); }
  ~RegistrationTest() override { useRegistry(nullptr); }

  // Null when the key or value is absent; the tests dereference it only where registration must
  // have written it.
  const platform::HiveValue* value(const std::string& path, const std::string& name) {
    return registry->hive().findValue(path, name);
  }
};

TEST_F(RegistrationTest, RegistersTheAddinEntryAndTheClass) {
  ASSERT_EQ(DllRegisterServer(), kSOk);

  // Strings are stored with their terminating NUL.
  EXPECT_EQ(*value(kAddinEntry, "FriendlyName"), (platform::HiveValue{platform::reg::kSz, std::string("Tollgate Outlook Add-in") + '\0'}));
  EXPECT_EQ(*value(kAddinEntry, "Description"), (platform::HiveValue{platform::reg::kSz, std::string("Stop junk mail.") + '\0'}));
  // LoadBehavior 3 is what makes the loader start the add-in; 2 leaves it idle, as a later test
  // shows.
  EXPECT_EQ(*value(kAddinEntry, "LoadBehavior"), (platform::HiveValue{platform::reg::kDword, platform::dwordBytes(3)}));
  // The ProgID names the class and the class names the ProgID back.
  EXPECT_EQ(value("HKEY_CURRENT_USER\\Software\\Classes\\Tollgate.dsnTollgate\\CLSID", "")->data,
            std::string("{25EE8194-C1AC-46D9-93D6-7412E5A8DBCF}") + '\0');
  EXPECT_EQ(value("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{25EE8194-C1AC-46D9-93D6-7412E5A8DBCF}\\ProgID", "")->data,
            std::string("Tollgate.dsnTollgate") + '\0');

  ASSERT_EQ(DllUnregisterServer(), kSOk);
  EXPECT_FALSE(registry->hive().hasKey(kAddinEntry));
  EXPECT_FALSE(registry->hive().hasKey("HKEY_CURRENT_USER\\Software\\Classes\\Tollgate.dsnTollgate"));
  EXPECT_FALSE(registry->hive().hasKey("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{25EE8194-C1AC-46D9-93D6-7412E5A8DBCF}"));
  // Unregistering removes only the add-in entry and the two class keys; the settings key stays,
  // and a second call also reports success.
  EXPECT_TRUE(registry->hive().hasKey("HKEY_CURRENT_USER\\Software\\Tollgate\\Settings")) << "settings are kept";
  EXPECT_EQ(DllUnregisterServer(), kSOk) << "removing what is gone succeeds";
}

TEST_F(RegistrationTest, FailuresAreReported) {
  useRegistry(nullptr);
  // Without a registry both calls fail with kEUnexpected; a refused value write gives
  // kSelfRegEClass.
  EXPECT_EQ(DllRegisterServer(), kEUnexpected);
  EXPECT_EQ(DllUnregisterServer(), kEUnexpected);
  useRegistry(registry);
  registry->failNext(platform::memory::RegOperation::Set, platform::reg::kAccessDenied);
  EXPECT_EQ(DllRegisterServer(), kSelfRegEClass);
}

TEST_F(RegistrationTest, HandsOutOnlyTheDesignerClassObject) {
  // The out pointer starts non-null so the check below proves a refused request clears it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(product::kClsidTollgateMain, kIidClassFactory, &object), kClassNotAvailable);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllGetClassObject(product::kClsidDsnTollgate, product::kIidDsnTollgate, &object), kENoInterface);
  EXPECT_EQ(DllGetClassObject(product::kClsidDsnTollgate, kIidClassFactory, nullptr), kEPointer);
  // The class id matches in lower case too.
  ASSERT_EQ(DllGetClassObject("{25ee8194-c1ac-46d9-93d6-7412e5a8dbcf}", kIidClassFactory, &object), kSOk);

  // kSOk while no designer is alive, kSFalse while `made` holds one, kSOk again once it is
  // released.
  EXPECT_EQ(DllCanUnloadNow(), kSOk);
  auto made = static_cast<const DesignerClassObject*>(object)->CreateInstance(env);
  EXPECT_EQ(DllCanUnloadNow(), kSFalse);
  made.reset();
  EXPECT_EQ(DllCanUnloadNow(), kSOk);
}

TEST_F(RegistrationTest, AHostLoadsWhatIsRegisteredToLoad) {
  ASSERT_EQ(DllRegisterServer(), kSOk);
  {
    AddinLoader loader(env);
    EXPECT_EQ(loader.loadAll(store.application()), 1);
    EXPECT_TRUE(loader.problems().empty());
    ASSERT_EQ(loader.loaded().size(), 1u);
    EXPECT_EQ(loader.loaded()[0].progId, "Tollgate.dsnTollgate");
    EXPECT_TRUE(loader.loaded()[0].designer->oTollgate->bInitialized);
    // The button's action names the ProgID.
    EXPECT_EQ(toolbar()->Controls().At(1)->OnAction(), "<!Tollgate.dsnTollgate>");
    loader.unloadAll();
    EXPECT_TRUE(loader.loaded().empty());
    // tbP is written only by shut-down, so its presence proves unload ran it.
    EXPECT_TRUE(storedNumber("tbP").has_value()) << "shut down on unload";
  }

  // Another load behaviour, or no registration at all: nothing is loaded.
  setSetting("tbP", 0u);
  platform::HKey key = 0;
  registry->RegOpenKeyEx(platform::HKEY_CURRENT_USER, "Software\\Microsoft\\Office\\Outlook\\Addins\\Tollgate.dsnTollgate",
                         platform::reg::kSetValue, key);
  // LoadBehavior 2 is registered but not for loading: nothing starts and nothing is reported.
  registry->RegSetValueEx(key, "LoadBehavior", platform::reg::kDword, platform::dwordBytes(2));
  registry->RegCloseKey(key);
  AddinLoader idle(env);
  EXPECT_EQ(idle.loadAll(store.application()), 0);
  EXPECT_TRUE(idle.problems().empty());

  ASSERT_EQ(DllUnregisterServer(), kSOk);
  // With no registration at all the loader also starts nothing and reports nothing.
  EXPECT_EQ(idle.loadAll(store.application()), 0);
  EXPECT_TRUE(idle.problems().empty());
}

TEST_F(RegistrationTest, AnEntryWithoutItsClassIsNamedAsAProblem) {
  ASSERT_EQ(DllRegisterServer(), kSOk);
  // Removing the ProgID's CLSID subkey leaves an add-in entry whose class cannot be found.
  ASSERT_EQ(registry->RegDeleteKey(platform::HKEY_CURRENT_USER, "Software\\Classes\\Tollgate.dsnTollgate\\CLSID"), 0);
  AddinLoader loader(env);
  EXPECT_EQ(loader.loadAll(store.application()), 0);
  // The single problem names both the ProgID and the missing key.
  ASSERT_EQ(loader.problems().size(), 1u);
  EXPECT_NE(loader.problems()[0].find("Tollgate.dsnTollgate"), std::string::npos) << loader.problems()[0];
  EXPECT_NE(loader.problems()[0].find("Software\\Classes\\Tollgate.dsnTollgate\\CLSID"), std::string::npos);
}

}  // namespace
}  // namespace tollgate
