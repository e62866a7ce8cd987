// vorna-windows-probe: runs one platform-layer operation and prints its outcome on one line.
//   protect <key> <secret>   DPAPI round trip: prints the stored form, then "revealed: <secret>"
//   verify <file> <publisher> the updater's signature check: "accepted" or "refused: <error>"
//   trust <cert.pem>          adds a certificate to this user's trusted roots (wine prefixes only)
//   hold <file>               "another program": opens the file with no sharing at all, prints
//                             "holding" and keeps it open until killed (at most 5 minutes)
// Exit status: 0 when the operation succeeded, 1 when it failed, 2 for bad arguments.

#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/installer.h"
#include "platform/secret_store.h"

namespace {

int protect(const std::string& key, const std::string& secret) {
  auto store = vorna::platform::SystemSecretStore();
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
  auto checked = vorna::platform::VerifyInstallerSignature(file, publisher);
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

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "protect" && argc == 4) return protect(argv[2], argv[3]);
  if (op == "verify" && argc == 4) return verify(argv[2], argv[3]);
  if (op == "trust" && argc == 3) return trust(argv[2]);
  if (op == "hold" && argc == 3) return hold();
  std::fprintf(stderr,
               "usage: vorna-windows-probe protect <key> <secret> | verify <file> <publisher> | trust <cert.pem> | "
               "hold <file>\n");
  return 2;
}
