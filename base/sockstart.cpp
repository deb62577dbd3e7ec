/*
 * Starts the process-wide socket library once and shuts it down once, using a mutex and a started
 * flag, and keeps the platform's start-up record. It also builds socket error texts and
 * host-and-port text. It provides the member-wise copy of the SSL plug-in settings and an SSL
 * class whose every operation fails with a fixed error.
 */
#include "base/sockstart.hpp"

#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex gStartupLock;
bool gStarted = false;
TSockStartupRecord gStartupRecord;

}  // namespace

// ---- Socket library start-up ----------------------------------------------------------------

void SockLibraryStartupWith(const std::function<bool(const std::string&)>& loader) {
  // The lock is held across the loader, so concurrent first calls wait, and the library is loaded
  // only once.
  std::lock_guard<std::mutex> lock(gStartupLock);
  if (gStarted) return;
  if (!loader(kSockLibraryName)) {
    const UStr text = Utf8ToU(kSockLoadErrorText);
    // The flag stays false after a failed load, so a later call tries again.
    throw ESockError(text, 0, text);
  }
  // The result of the platform start-up is not checked: a binding that loaded can always start.
  (void)SockStartup(kSockLibraryVersion, gStartupRecord);
  gStarted = true;
}

void SockLibraryStartup() {
  SockLibraryStartupWith([](const std::string& name) { return LoadSocketLibrary(name); });
}

void SockLibraryCleanup() {
  std::lock_guard<std::mutex> lock(gStartupLock);
  if (!gStarted) return;
  // The flag is cleared before cleanup, so after a failure further calls return at once. The error
  // is raised again with the finalization prefix added.
  gStarted = false;
  try {
    // The end of the process: a layer that does not clean up or unload leaves nothing to retry.
    (void)SockCleanup();
    (void)UnloadSocketLibrary();
  } catch (const EKwaBase& e) {
    throw EKwaBase(Utf8ToU(kSockFinalizationPrefix) + e.Message());
  }
}

bool SockLibraryStarted() {
  std::lock_guard<std::mutex> lock(gStartupLock);
  return gStarted;
}

// The record is filled by the first successful start-up and is returned without the lock.
const TSockStartupRecord& SockLibraryStartupRecord() { return gStartupRecord; }

void SockLibSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- Socket utilities -----------------------------------------------------------------------

UStr SocketErrorMessage(int code, UView text) {
#ifndef _WIN32
  // On unix, the host-not-found code gets a fixed text instead of the system's text.
  if (code == kSockErrHostNotFound) return u"Socket error: Host not found";
#endif
  // Code 10 with text "x" gives "Socket error (10): x".
  UStr s = u"Socket error (";
  s += Utf8ToU(std::to_string(code));
  s += u"): ";
  s += text;
  return s;
}

UStr SocketErrorMessageSys(int code) { return SocketErrorMessage(code, SocketSysErrorText(code)); }

UStr HostPortToText(UView host, int32_t port) {
  UStr s;
  // A host containing a colon is bracketed, so "::1" and 80 give "[::1]:80" and "host" and 80 give
  // "host:80".
  const bool bracket = host.find(u':') != UView::npos;
  if (bracket) s += u'[';
  s += host;
  s += bracket ? u"]:" : u":";
  s += Utf8ToU(std::to_string(port));
  return s;
}

// ---- SSL plug-in ----------------------------------------------------------------------------

void TCustomSSL::Assign(const TCustomSSL& source) {
  FOnVerifyCert = source.FOnVerifyCert;
  FSSLType = source.FSSLType;
  FKeyPassword = source.FKeyPassword;
  FCiphers = source.FCiphers;
  FCertificateFile = source.FCertificateFile;
  FPrivateKeyFile = source.FPrivateKeyFile;
  FCertificate = source.FCertificate;
  FPrivateKey = source.FPrivateKey;
  FPFX = source.FPFX;
  FPFXfile = source.FPFXfile;
  FCertCA = source.FCertCA;
  FCertCAFile = source.FCertCAFile;
  FTrustCertificate = source.FTrustCertificate;
  FTrustCertificateFile = source.FTrustCertificateFile;
  FVerifyCert = source.FVerifyCert;
  FUsername = source.FUsername;
  FPassword = source.FPassword;
  FSSHChannelType = source.FSSHChannelType;
  FSSHChannelArg1 = source.FSSHChannelArg1;
  FSSHChannelArg2 = source.FSSHChannelArg2;
  FCertComplianceLevel = source.FCertComplianceLevel;
  FSNIHost = source.FSNIHost;
}

void TSSLNone::SetNotCompiled() {
  // Each operation below records error -1 with the not-compiled text and then returns its failure
  // value: false, -1, or 0 for no data waiting.
  FLastError = -1;
  FLastErrorDesc = Utf8ToU(kSslNotCompiledText);
}

bool TSSLNone::Connect() {
  SetNotCompiled();
  return false;
}

bool TSSLNone::Accept() {
  SetNotCompiled();
  return false;
}

bool TSSLNone::Shutdown() {
  SetNotCompiled();
  return false;
}

bool TSSLNone::BiShutdown() {
  SetNotCompiled();
  return false;
}

int TSSLNone::SendBuffer(const void*, int) {
  SetNotCompiled();
  return -1;
}

int TSSLNone::RecvBuffer(void*, int) {
  SetNotCompiled();
  return -1;
}

int TSSLNone::WaitingData() {
  SetNotCompiled();
  return 0;
}

UStr TSSLNone::LibVersion() { return u"Without SSL support"; }

UStr TSSLNone::LibName() { return u"ssl_none"; }
