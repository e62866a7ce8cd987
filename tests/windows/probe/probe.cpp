// vorna-windows-probe: runs one platform-layer operation and prints its outcome on one line.
//   protect <key> <secret>   DPAPI round trip: prints the stored form, then "revealed: <secret>"
//   verify <file> <publisher> the updater's signature check: "accepted" or "refused: <error>"
//   trust <cert.pem>          adds a certificate to this user's trusted roots (wine prefixes only)
//   hold <file>               "another program": opens the file with no sharing at all, prints
//                             "holding" and keeps it open until killed (at most 5 minutes)
//   json                      reads a landing trail and approaches through every simdjson kernel
//                             the processor runs: one line "json <kernel>: same" (or what differed)
// Exit status: 0 when the operation succeeded, 1 when it failed, 2 for bad arguments.

#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aviation/flight.h"
#include "core/json_io.h"
#include "platform/installer.h"
#include "platform/secret_store.h"

namespace {

int protect(const std::string& key, const std::string& secret) {
  auto store = vorna::platform::systemSecretStore();
  auto stored = store->Protect(key, secret);
  if (!stored) {
    std::printf("protect failed: %s\n", stored.error().message.c_str());
    return 1;
  }
  std::printf("stored: %s\n", stored->c_str());
  auto revealed = store->Reveal(*stored);
  if (!revealed) {
    std::printf("reveal failed: %s\n", revealed.error().message.c_str());
    return 1;
  }
  std::printf("revealed: %s\n", revealed->c_str());
  return 0;
}

int verify(const std::string& file, const std::string& publisher) {
  auto checked = vorna::platform::verifyInstallerSignature(file, publisher);
  if (!checked) {
    std::printf("refused: %s\n", checked.error().message.c_str());
    return 1;
  }
  std::printf("accepted\n");
  return 0;
}

int trust(const std::string& pemFile) {
  std::ifstream in(pemFile, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DWORD size = 0;
  if (pem.empty() ||
      !CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    std::printf("trust failed: cannot read %s\n", pemFile.c_str());
    return 1;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!root || !CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(), size,
                                                 CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::printf("trust failed: error 0x%08lx\n", GetLastError());
    return 1;
  }
  CertCloseStore(root, 0);
  std::printf("trusted\n");
  return 0;
}

// The path comes from the wide command line: argv is in the ANSI code page.
int hold() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 3) return 2;
  HANDLE h = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::printf("hold failed: error %lu\n", GetLastError());
    return 1;
  }
  std::printf("holding\n");
  std::fflush(stdout);
  Sleep(5 * 60 * 1000);  // a test that forgot this process does not leave it for long
  CloseHandle(h);
  return 0;
}

// Through simdjson alone, so a kernel that refused the text shows instead of the byte reader
// quietly answering for it.
template <typename T>
bool readBySimdjson(const std::string& text, T& out) {
  auto read = [&](vorna::json::Reader& r) { readValue(r, out); };
  using Read = decltype(read);
  return vorna::json::detail::readFast(text, false, vorna::json::detail::erased(read),
                                       [](void* f, vorna::json::Reader& r) { (*static_cast<Read*>(f))(r); });
}

int json() {
  using namespace vorna;
  const Instant start = *parseRFC3339("2026-03-01T06:00:00.25Z");
  std::vector<aviation::LandingPoint> trail(4000);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    const double t = static_cast<double>(i);
    trail[i].Timestamp = start + std::chrono::milliseconds(200 * static_cast<long long>(i));
    trail[i].Latitude = 48.110001 + t * 1e-6;
    trail[i].Longitude = -16.57 + t * 2.5e-6;
    trail[i].AltAGL = 1500 - t * 0.375;
    trail[i].VS = -700.25;
    trail[i].OnGround = i > 3900;
  }
  std::vector<aviation::Approach> approaches = {{"ILS", "LOWW", "29"},
                                                {"RNAV \"Z\"", "Z\xC3\xBCrich \xE2\x9C\x88", "16\t\\"},
                                                {"\xE6\x9D\xB1\xE4\xBA\xAC", "RJTT", "34R"}};
  const std::string trailText = json::toJSON(trail), approachText = json::toJSON(approaches);
  int failed = 0;
  for (const std::string& kernel : json::fastKernels()) {
    json::useFastKernel(kernel);
    std::vector<aviation::LandingPoint> trailBack;
    std::vector<aviation::Approach> approachesBack;
    const char* outcome = "same";
    if (!readBySimdjson(trailText, trailBack) || !readBySimdjson(approachText, approachesBack)) {
      outcome = "refused";
    } else if (json::toJSON(trailBack) != trailText || json::toJSON(approachesBack) != approachText) {
      outcome = "differs";
    }
    if (std::string_view(outcome) != "same") ++failed;
    std::printf("json %s: %s\n", kernel.c_str(), outcome);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "protect" && argc == 4) return protect(argv[2], argv[3]);
  if (op == "verify" && argc == 4) return verify(argv[2], argv[3]);
  if (op == "trust" && argc == 3) return trust(argv[2]);
  if (op == "hold" && argc == 3) return hold();
  if (op == "json" && argc == 2) return json();
  std::fprintf(stderr,
               "usage: vorna-windows-probe protect <key> <secret> | verify <file> <publisher> | trust <cert.pem> | "
               "hold <file> | json\n");
  return 2;
}
