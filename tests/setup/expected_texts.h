#pragma once
// Texts vorna-setup must produce byte for byte, shared by the native and the wine tests.

#include <string_view>

namespace vorna::test {

// Ends without a line break after the closing tag, and a byte-for-byte comparison notices an added
// one.
inline constexpr std::string_view kLocalDocument =
    "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"
    "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\n"
    "    <Filename>SimConnect.xml</Filename>\n"
    "    <SimConnect.Comm>\n"
    "        <Protocol>IPv4</Protocol>\n"
    "        <Scope>local</Scope>\n"
    "        <Address>127.0.0.1</Address>\n"
    "        <Port>5111</Port>\n"
    "        <MaxClients>64</MaxClients>\n"
    "        <MaxRecvSize>41088</MaxRecvSize>\n"
    "    </SimConnect.Comm>\n"
    "</SimBase.Document>";

inline constexpr std::string_view kGlobalDocument =
    "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"
    "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\n"
    "    <Filename>SimConnect.xml</Filename>\n"
    "    <SimConnect.Comm>\n"
    "        <Protocol>IPv4</Protocol>\n"
    "        <Scope>global</Scope>\n"
    "        <Address>0.0.0.0</Address>\n"
    "        <Port>5111</Port>\n"
    "        <MaxClients>64</MaxClients>\n"
    "        <MaxRecvSize>41088</MaxRecvSize>\n"
    "    </SimConnect.Comm>\n"
    "</SimBase.Document>";

inline constexpr std::string_view kBanner =
    "\n"
    "  =============================================\n"
    "       Vornalog SimConnect Setup\n"
    "  =============================================\n"
    "\n";

// Opens with a blank line that sets it off from the last result line before it.
inline constexpr std::string_view kInstallEnd =
    "\n"
    "  =============================================\n"
    "  Done! Restart MSFS 2024 to apply.\n"
    "  =============================================\n"
    "\n"
    "  Press Enter to close...\n";

// What the stand-in netsh records for each call: one line, arguments separated by tabs.
inline constexpr std::string_view kShowCall = "advfirewall\tfirewall\tshow\trule\tname=Vorna SimConnect TCP\n";
// The name contains spaces but no tabs, which shows that it arrived as one argument.
inline constexpr std::string_view kAddCall =
    "advfirewall\tfirewall\tadd\trule\tname=Vorna SimConnect TCP\tdir=in\taction=allow\tprotocol=tcp\tlocalport=5111\n";
inline constexpr std::string_view kDeleteCall = "advfirewall\tfirewall\tdelete\trule\tname=Vorna SimConnect TCP\n";

}  // namespace vorna::test
