// Windows: Authenticode check of the downloaded installer (WinVerifyTrust with revocation checking
// of the whole chain, then the signer certificate's display name) and the elevated start.

#include <windows.h>
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "platform/installer.h"

namespace vorna::platform {

namespace {

#ifndef WTD_DISABLE_MD2_MD4
#define WTD_DISABLE_MD2_MD4 0x00002000  // missing from some SDK headers
#endif

constexpr LONG kNoSignature = static_cast<LONG>(0x800B0100);  // TRUST_E_NOSIGNATURE

// Pads to eight hex digits, so code 5 reads "error 0x00000005".
std::string winError(DWORD code) { return fmt::format("error 0x{:08x}", code); }

// Converts in two passes: the first, given no buffer, counts the bytes, the second fills them. The
// explicit length keeps a terminating null out of the count, so one "é" gives n = 2. Empty input
// returns early because the system call fails on length 0.
std::string toUTF8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}


Result<void> winVerifyTrust(const std::filesystem::path& file) {
  // fileInfo keeps only a pointer into this string, so it has to live until the closing call
  // below.
  const std::wstring path = file.wstring();
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof(fileInfo);
  fileInfo.pcwszFilePath = path.c_str();

  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  // No dialog may appear; the returned status alone carries the verdict.
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_DISABLE_MD2_MD4;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  // The verify call leaves state attached to data, whatever its verdict. This second call with the
  // same data frees it, and its own result is ignored so that status keeps the verdict.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);

  if (status == 0) return {};
  if (status == kNoSignature) return fail("file is not Authenticode signed", ErrorKind::Invalid);
  return fail(fmt::format("WinVerifyTrust failed: 0x{:08x}", static_cast<std::uint32_t>(status)), ErrorKind::Invalid);
}

// Goes from the file's embedded PKCS#7 message to its first signer, from there to the matching
// certificate in the embedded store, and returns that certificate's display name. It judges no
// trust itself, so the name means something only after winVerifyTrust has succeeded.
Result<std::string> signerSubjectCN(const std::filesystem::path& file) {
  const std::wstring path = file.wstring();
  HCERTSTORE store = nullptr;
  HCRYPTMSG msg = nullptr;
  DWORD encoding = 0, contentType = 0, formatType = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store, &msg,
                        nullptr)) {
    return fail("CryptQueryObject: " + winError(GetLastError()), ErrorKind::Invalid);
  }
  // The guards release the store and message on every return below; being destroyed in reverse
  // order, the certificate goes first and the store last.
  std::unique_ptr<void, void (*)(void*)> storeGuard(store,
                                                    [](void* s) { CertCloseStore(static_cast<HCERTSTORE>(s), 0); });
  std::unique_ptr<void, void (*)(void*)> msgGuard(msg, [](void* m) { CryptMsgClose(static_cast<HCRYPTMSG>(m)); });

  DWORD size = 0;
  if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
    return fail("CryptMsgGetParam(size): " + winError(GetLastError()), ErrorKind::Invalid);
  }
  // The signer info has variable length: its issuer and serial number point back into this buffer,
  // which must therefore outlive certInfo.
  std::vector<BYTE> buffer(size);
  if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
    return fail("CryptMsgGetParam(data): " + winError(GetLastError()), ErrorKind::Invalid);
  }
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

  // Issuer and serial number together identify a certificate, and they are the only fields this
  // kind of search compares.
  CERT_INFO certInfo{};
  certInfo.Issuer = signer->Issuer;
  certInfo.SerialNumber = signer->SerialNumber;
  PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                   CERT_FIND_SUBJECT_CERT, &certInfo, nullptr);
  if (!cert) return fail("CertFindCertificateInStore: " + winError(GetLastError()), ErrorKind::Invalid);
  std::unique_ptr<const CERT_CONTEXT, void (*)(const CERT_CONTEXT*)> certGuard(
      cert, [](const CERT_CONTEXT* c) { CertFreeCertificateContext(c); });

  DWORD length = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  // Lengths here count the terminating null, so 1 means an empty name. For "ABC" length is 4, and
  // the resize below leaves 3 characters.
  if (length <= 1) return fail("CertGetNameString returned zero length", ErrorKind::Invalid);
  std::wstring name(length, L'\0');
  DWORD written = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
  if (written <= 1) return fail("CertGetNameString: " + winError(GetLastError()), ErrorKind::Invalid);
  name.resize(written - 1);  // without the terminating null
  return toUTF8(name);
}

}  // namespace

// The chain is checked first, because a name read from an untrusted certificate proves nothing.
// The publisher must then match exactly, including case and spaces; quoting both names makes a
// stray space visible in the error.
Result<void> verifyInstallerSignature(const std::filesystem::path& file, std::string_view expectedPublisher) {
  if (auto chain = winVerifyTrust(file); !chain) return fail(wrap("authenticode chain check", chain.error()));
  auto subject = signerSubjectCN(file);
  if (!subject) return fail(wrap("read signer subject", subject.error()));
  if (*subject != expectedPublisher) {
    return fail(
        "authenticode publisher mismatch: got " + log::goQuote(*subject) + ", want " + log::goQuote(expectedPublisher),
        ErrorKind::Invalid);
  }
  return {};
}

// Checks nothing about the file itself, so verifyInstallerSignature has to succeed first. Success
// means the installer was started, not that it has finished.
Result<void> launchInstallerElevated(const std::filesystem::path& file) {
  const std::wstring path = file.wstring();
  HINSTANCE r = ShellExecuteW(nullptr, L"runas", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const auto code = reinterpret_cast<INT_PTR>(r);
  // The returned handle is really a number: values above 32 mean success, smaller ones are error
  // codes, such as 5 for access denied.
  if (code <= 32) return fail(fmt::format("ShellExecute failed: error code {}", code), ErrorKind::Io);
  return {};
}

}  // namespace vorna::platform
