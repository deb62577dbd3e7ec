#include "base/listener.hpp"

#include <string_view>
#include <utility>

#include "base/iptext.hpp"

namespace {

// Raises "<step>: Socket error (<code>): <text>" when the socket holds an error.
void CheckStep(const TTCPBlockSocket& aSocket, std::u16string_view aStep) {
  const int32_t code = aSocket.LastError();
  if (code == 0) return;
  UStr msg(aStep);
  msg += u": ";
  msg += SocketErrorMessageSys(code);
  throw EKwaBase(std::move(msg));
}

UStr PortText(int32_t aPort) { return Utf8ToU(std::to_string(aPort)); }

}  // namespace

// ---- TSockBinding ------------------------------------------------------------------------------

TSockBinding::TSockBinding(UView aName, UView aAddress, UView aPort, bool aIP6, bool aIP6Only,
                           TSockAcceptPeerEvent aHandler)
    : f_BindingName(aName),
      f_Address(aAddress),
      f_Port(aPort),
      f_IP6(aIP6),
      f_IP6Only(aIP6Only),
      f_OnBindingAcceptPeer(std::move(aHandler)) {}

// ---- Creation and destruction ------------------------------------------------------------------

TSockListenerThread::TSockListenerThread(uint32_t aListenerFlags)
    : f_Waiter(CreateWaiter2Socket(kListenerWaiterCapacity)), f_ListenerFlags(aListenerFlags) {
  SockLibraryStartup();
  f_Thread = std::thread([this] { Execute(); });
}

TSockListenerThread::~TSockListenerThread() {
  if (f_Thread.joinable()) {
    ListenerAbortThread();
    f_Thread.join();
  }
  // The thread closed its sockets on the way out; whatever is left is freed here.
  for (auto& b : f_RegisteredBindings) {
    if (b->WaiterResource != nullptr) {
      f_Waiter->UnregisterResource(b->WaiterResource);
      b->WaiterResource = nullptr;
    }
    if (b->ListenedSocket) b->ListenedSocket->AbortSocket();
  }
  f_WorkBindings.clear();
  f_RegisteredBindings.clear();
}

void TSockListenerThread::WaitForThreadEnd() {
  if (f_Thread.joinable() && f_Thread.get_id() != std::this_thread::get_id()) f_Thread.join();
}

// ---- Bindings ----------------------------------------------------------------------------------

void TSockListenerThread::AddBinding1(std::unique_ptr<TSockBinding> aBinding) {
  std::lock_guard<std::mutex> lock(f_BindingsLock);
  if (f_Started.load()) throw EKwaBase(std::string_view("Already listening"));
  f_RegisteredBindings.push_back(std::move(aBinding));
}

TSockBinding& TSockListenerThread::AddBinding2(UView aName, UView aAddress, UView aPort, bool aIP6,
                                               bool aIP6Only, TSockAcceptPeerEvent aHandler) {
  auto b = std::make_unique<TSockBinding>(aName, aAddress, aPort, aIP6, aIP6Only,
                                          std::move(aHandler));
  TSockBinding& ref = *b;
  AddBinding1(std::move(b));
  return ref;
}

void TSockListenerThread::AddPortForAny(UView aName, int32_t aPort,
                                        TSockListenerIPVersions aVersions,
                                        TSockAcceptPeerEvent aHandler) {
  const UStr port = PortText(aPort);
  if (aVersions == ipver_46 || aVersions == ipver_6)
    AddBinding2(aName, u"::0", port, true, true, aHandler);
  if (aVersions == ipver_46 || aVersions == ipver_4)
    AddBinding2(aName, u"0.0.0.0", port, false, false, aHandler);
}

void TSockListenerThread::AddPortForLocalhost(UView aName, int32_t aPort,
                                              TSockListenerIPVersions aVersions,
                                              TSockAcceptPeerEvent aHandler) {
  const UStr port = PortText(aPort);
  if (aVersions == ipver_46 || aVersions == ipver_6)
    AddBinding2(aName, u"::1", port, true, true, aHandler);
  if (aVersions == ipver_46 || aVersions == ipver_4)
    AddBinding2(aName, u"127.0.0.1", port, false, false, aHandler);
}

std::vector<TSockBinding*> TSockListenerThread::RegisteredBindings() const {
  std::lock_guard<std::mutex> lock(f_BindingsLock);
  std::vector<TSockBinding*> list;
  list.reserve(f_RegisteredBindings.size());
  for (const auto& b : f_RegisteredBindings) list.push_back(b.get());
  return list;
}

// ---- Commands ----------------------------------------------------------------------------------

void TSockListenerThread::StartListen() {
  f_ToStart.store(true);
  f_Waiter->SetInterrupt();
}

void TSockListenerThread::StopListen() {
  f_ToStart.store(false);
  f_Waiter->SetInterrupt();
}

void TSockListenerThread::ListenerAbortThread() {
  f_Terminated.store(true);
  f_Waiter->SetInterrupt();
}

// ---- The thread --------------------------------------------------------------------------------

bool TSockListenerThread::BindingEventsOn() const {
  return (f_ListenerFlags & kListenerFlagBindingEvents) != 0 && !NoStartStopEvents.load();
}

// An error raised by the error handler itself is dropped: errors never end the thread.
void TSockListenerThread::ReportError(const UStr& aText) {
  if (!OnError) return;
  try {
    OnError(*this, aText);
  } catch (...) {
  }
}

void TSockListenerThread::Restart() {
  f_ToStart.store(false);
  f_NeedRestart.store(true);
}

void TSockListenerThread::Execute() {
  f_ThreadIsStarted.store(true);
  try {
    // Only a pause until the first request: the loop tests its flags whatever ended it.
    (void)f_Waiter->WaitFor(kWaitInfinite);
  } catch (const std::exception& e) {
    ReportError(ExceptionText(e));
  }
  while (!f_Terminated.load()) {
    try {
      ExecutePass();
    } catch (const std::exception& e) {
      ReportError(ExceptionText(e));
      Restart();
    }
  }
  // Asked to end: the listening sockets are closed first.
  if (f_Started.load() || !f_WorkBindings.empty()) {
    try {
      StopListening();
    } catch (const std::exception& e) {
      ReportError(ExceptionText(e));
    }
  }
  f_ThreadIsStopped.store(true);
  if (OnThreadExecuteStopped) {
    try {
      OnThreadExecuteStopped(*this);
    } catch (...) {
    }
  }
}

void TSockListenerThread::ExecutePass() {
  if (f_Started.load()) {
    ListenLoop();
    StopListening();
  } else if (f_NeedRestart.load() || !f_WorkBindings.empty()) {
    // A restart requested before listening was reached (a pass that failed while opening):
    // close what was opened; the next pass opens everything again.
    StopListening();
  } else if (f_ToStart.load()) {
    OpenBindings();
  } else {
    // Only a pause until the next request: the loop tests its flags whatever ended it.
    (void)f_Waiter->WaitFor(kWaitInfinite);
  }
}

void TSockListenerThread::OpenBindings() {
  // Bindings are only added while not listening; a copy of the list keeps the owner's additions
  // apart from this loop (one added now is opened at the next start).
  const std::vector<TSockBinding*> registered = RegisteredBindings();
  // A binding that fails is reported through OnBindingError and left out; the others listen.
  for (TSockBinding* b : registered) (void)OpenBinding(*b);
  if (f_WorkBindings.empty()) {
    f_ToStart.store(false);
    return;
  }
  for (TSockBinding* b : f_WorkBindings) {
    b->WaiterFlag = false;
    b->WaiterResource = f_Waiter->RegisterResource(b, b->ListenedSocket->Socket());
    f_Waiter->SetWaitMode(b->WaiterResource, kWaitFlagAccept);
  }
  f_Started.store(true);
  if (OnStartListenAll) OnStartListenAll(*this);
}

bool TSockListenerThread::OpenBinding(TSockBinding& aBinding) {
  auto sock = std::make_unique<TTCPBlockSocket>();
  sock->SetRaiseExcept(false);
  try {
    if (aBinding.f_IP6Only) sock->SetIp6Only(true);
    sock->SetNonBlockMode(true);
    CheckStep(*sock, u"Setting nonblocking mode");
    sock->Reuse(true);
    CheckStep(*sock, u"Reuse");
    sock->Bind(aBinding.f_Address, aBinding.f_Port);
    CheckStep(*sock, u"Bind");
    sock->SetLinger(false, 0);
    CheckStep(*sock, u"Linger");
    sock->Reuse(true);
    CheckStep(*sock, u"Reuse");
    // The socket asks the system for its own backlog; MaxWaitConnections is not passed on.
    sock->Listen();
    CheckStep(*sock, u"Listen");
  } catch (const EKwaBase& e) {
    sock->AbortSocket();
    sock.reset();
    if (OnBindingError) OnBindingError(*this, aBinding, e);
    return false;
  } catch (const std::exception& e) {
    sock->AbortSocket();
    sock.reset();
    const EKwaBase error(ExceptionText(e));
    if (OnBindingError) OnBindingError(*this, aBinding, error);
    return false;
  }
  aBinding.ListenedSocket = std::move(sock);
  f_WorkBindings.push_back(&aBinding);
  if (BindingEventsOn() && OnStartListeningBinding) OnStartListeningBinding(*this, aBinding);
  return true;
}

void TSockListenerThread::WaitIterHandler(TWaiter2HandlerParams& aParams) {
  auto* binding = static_cast<TSockBinding*>(aParams.w2hp_Resource->wtr_Context);
  binding->WaiterFlag = true;
}

void TSockListenerThread::ListenLoop() {
  TWaiter2WaitParams params;
  params.w2wp_IterHandler = &TSockListenerThread::WaitIterHandler;
  params.w2wp_WaiterContext = this;
  params.w2wp_TimeoutTicks = kWaitMaxTimeout;
  params.w2wp_PassTotal = 1;
  while (f_ToStart.load() && !f_Terminated.load()) {
    const TWaiterResult r = f_Waiter->WaitForHandler(params);
    if (r == wr_Error) {
      Restart();
      continue;
    }
    // A time-out waits again; an interrupt goes back to the loop test. Flags that the handler set
    // in a wait that also saw the interrupt stay set: the sockets are still ready at the next
    // wait, which reports them again.
    if (r != wr_Descriptor) continue;
    for (TSockBinding* b : f_WorkBindings) {
      if (!b->WaiterFlag) continue;
      b->WaiterFlag = false;
      AcceptConnections(*b);
    }
  }
}

void TSockListenerThread::StopListening() {
  while (!f_WorkBindings.empty()) {
    TSockBinding* b = f_WorkBindings.front();
    f_WorkBindings.erase(f_WorkBindings.begin());
    if (b->WaiterResource != nullptr) {
      f_Waiter->UnregisterResource(b->WaiterResource);
      b->WaiterResource = nullptr;
    }
    b->WaiterFlag = false;
    if (b->ListenedSocket) {
      // A listening socket has nothing to send or drain: a plain close.
      b->ListenedSocket->AbortSocket();
      b->ListenedSocket.reset();
    }
    if (BindingEventsOn() && OnStopListeningBinding) OnStopListeningBinding(*this, *b);
  }
  f_Started.store(false);
  if (f_NeedRestart.load()) {
    f_ToStart.store(true);
    f_NeedRestart.store(false);
  } else if (OnStopListenAll) {
    OnStopListenAll(*this);
  }
}

void TSockListenerThread::AcceptConnections(TSockBinding& aBinding) {
  const TSocket listening = aBinding.ListenedSocket->Socket();
  for (;;) {
    TVarSin from{};
    const TSocket h = SockAccept(listening, from);
    if (h == kInvalidSocket) {
      const int code = SockLastError();
      if (code == 0 || code == kSockErrWouldBlock) return;
      if (code == kSockErrConnAborted || SockAcceptErrorIsPeerError(code)) {
        ReportError(u"accept: got already closed connection: " + SocketErrorMessageSys(code));
        continue;
      }
      ReportError(u"accept: " + SocketErrorMessageSys(code));
      Restart();
      return;
    }

    TVarSin peer{};
    if (SockGetPeerName(h, peer) != 0) {
      const int code = SockLastError();
      (void)SocketClose(h);  // refused: the connection is dropped
      ReportError(u"getpeername: " + SocketErrorMessageSys(code));
      continue;
    }
    const std::string remote = SinAddrBytes(peer, false);
    const int32_t remotePort = SinPort(peer);
    if (remotePort == 0 || remote.empty()) {
      (void)SocketClose(h);  // refused: the connection is dropped
      if (OnInvalidPeer) OnInvalidPeer(*this, aBinding);
      continue;
    }

    TVarSin local{};
    if (SockGetSockName(h, local) != 0) {
      const int code = SockLastError();
      (void)SocketClose(h);  // refused: the connection is dropped
      ReportError(u"getsockname: " + SocketErrorMessageSys(code));
      continue;
    }

    if (aBinding.f_OnBindingAcceptPeer) {
      aBinding.f_OnBindingAcceptPeer(h, remote, remotePort, SinAddrBytes(local, false),
                                     SinPort(local), aBinding.f_BindingName);
    } else {
      (void)SocketClose(h);  // nobody takes it: the connection is dropped
    }
  }
}
