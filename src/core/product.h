// The add-in's fixed identity: release texts, the names under which it is
// registered and created, and the web host its update check and web links use.
//
//   registry.createKey(addinsKey + "\\" + kProgId) ...   // see registration.h
//   main.checkForUpdates(updateFileLocation(main.prop_WebHost), kVersionNumber);
#pragma once

#include <cstdint>
#include <string>

namespace tollgate::product {

inline constexpr const char* kReleaseText = "Release 2.8.4 for Microsoft Outlook 2007";
inline constexpr const char* kPatchLevel = "0";
inline constexpr const char* kAddinName = "Tollgate Addin";
inline constexpr const char* kVersionResource = "2.8.0.4";
// Release 2.8.4 as the update check compares it.
inline constexpr std::int16_t kVersionNumber = 284;

// The object model the platform interfaces reproduce is the 2007 mail
// client's, whose items report version 12.
inline constexpr double kObjectModelVersion = 12.0;

// The designer's ProgID: the name the add-in is registered and created by.
inline constexpr const char* kProgId = "Tollgate.dsnTollgate";

// Class and interface identifiers of the published classes.
inline constexpr const char* kClsidDsnTollgate = "{25EE8194-C1AC-46D9-93D6-7412E5A8DBCF}";
inline constexpr const char* kIidDsnTollgate = "{1430A046-0A57-4C20-9ED7-32390B259A01}";
inline constexpr const char* kClsidTollgateMain = "{79ACC976-9CAC-4321-BDBD-88B89D13062F}";
inline constexpr const char* kIidTollgateMain = "{7B4E840D-0119-44C6-90AE-B131070799C9}";
inline constexpr const char* kClsidStack = "{590A0E26-CED3-48DE-9358-31F8F2413660}";
inline constexpr const char* kIidStack = "{099B3DAC-F997-4A61-8B38-DBA7C1189289}";
inline constexpr const char* kClsidCProfilerInfo = "{B76D9FC6-00FB-4B07-9A4A-9B37BE726B20}";
inline constexpr const char* kIidCProfilerInfo = "{2B408D64-5197-4B23-8318-42E07931238B}";
inline constexpr const char* kRecordProfileNode = "{6009C18A-0820-4095-8709-42D561D7E1D0}";

// The product's web host (no scheme), and the paths on it.
inline constexpr const char* kWebHost = "www.tollgate.example";
inline constexpr const char* kUpdateFilePath = "/vck/o2007.txt";

// Where the update check fetches the newest version number: host and path,
// without a scheme. The host is the WebHost setting (kWebHost by default).
inline std::string updateFileLocation(const std::string& webHost) { return webHost + kUpdateFilePath; }

}  // namespace tollgate::product
