// The TCP listener thread.
//
// TSockListenerThread listens on a set of named TCP bindings in a thread of its own and hands
// every accepted connection, as a bare socket handle with the peer's and its own address, to the
// accept handler of its binding. It waits on its own waiter for connections and for commands
// (start, stop, end), so other threads steer it by setting a flag and interrupting the waiter.
//
// Accepted handles are non-blocking and close-on-exec (the new owner reads them until "no data").
// An IPv6-only binding applies the IPv6-only socket option, so that "::" and "0.0.0.0" can listen
// on one port.
//
// Threads: the owner registers the bindings and sets the events before StartListen; StartListen,
// StopListen and ListenerAbortThread may then be called from any thread. Everything else, the
// events included, runs in the listener thread; an accept handler hands the socket over to its own
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/blocksock.hpp"
#include "base/sockstart.hpp"
#include "base/types.hpp"
#include "base/waiter.hpp"

class TSockListenerThread;
class TSockBinding;

enum TSockListenerIPVersions : int32_t {
  ipver_46 = 0,  // IPv6 and IPv4
  ipver_4 = 1,
  ipver_6 = 2,
};

// An accepted connection. The address byte strings are 4 bytes for IPv4 and 16 for IPv6 (an
// IPv4-mapped address as its 4 IPv4 bytes); ports in host order. The handler owns the handle.
using TSockAcceptPeerEvent =
    std::function<void(TSocket aSocket, const std::string& aRemoteAddrBin, int32_t aRemotePort,
                       const std::string& aLocalAddrBin, int32_t aLocalPort,
                       const UStr& aBindingName)>;
// A connection whose peer has no address or port 0 (already closed when this fires).
using TSockInvalidPeerEvent =
    std::function<void(TSockListenerThread& aSender, TSockBinding& aBinding)>;
// A binding could not be opened; aError holds the step and the socket error.
using TSockBindingErrorEvent = std::function<void(TSockListenerThread& aSender,
                                                  TSockBinding& aBinding, const EKwaBase& aError)>;
using TSockBindingEvent = std::function<void(TSockListenerThread& aSender, TSockBinding& aBinding)>;
using TSockListenerError = std::function<void(TSockListenerThread& aSender, const UStr& aText)>;
using TSockListenerNotify = std::function<void(TSockListenerThread& aSender)>;
using TSockListenerInfoEvent =
    std::function<void(TSockListenerThread& aSender, const UStr& aText)>;

// Bit 0 of the listener flags: report the start and stop of each binding.
inline constexpr uint32_t kListenerFlagBindingEvents = 1;

// Capacity of the listener's waiter (bindings it can listen on at once).
inline constexpr int32_t kListenerWaiterCapacity = 60;

// One named address and port to listen on.
class TSockBinding {
 public:
  TSockBinding() = default;
  TSockBinding(UView aName, UView aAddress, UView aPort, bool aIP6, bool aIP6Only,
               TSockAcceptPeerEvent aHandler);
  TSockBinding(const TSockBinding&) = delete;
  TSockBinding& operator=(const TSockBinding&) = delete;

  UStr f_BindingName;  // reported to the handler
  UStr f_Address;
  UStr f_Port;
  bool f_IP6 = false;
  bool f_IP6Only = false;
  TSockAcceptPeerEvent f_OnBindingAcceptPeer;

  // The listener thread's own state of the binding.
  std::unique_ptr<TTCPBlockSocket> ListenedSocket;  // while listening
  PWaiter2Resource WaiterResource = nullptr;
  bool WaiterFlag = false;  // set by the wait when a connection is there to accept
};

class TSockListenerThread {
 public:
  // The thread starts at once: not listening, no wish to listen.
  explicit TSockListenerThread(uint32_t aListenerFlags);
  // Asks the thread to end when it still runs, waits for it, then frees all bindings (and their
  // sockets) and the waiter. A derived class whose events use its own members ends the thread in
  // its own destructor (ListenerAbortThread, WaitForThreadEnd).
  virtual ~TSockListenerThread();
  TSockListenerThread(const TSockListenerThread&) = delete;
  TSockListenerThread& operator=(const TSockListenerThread&) = delete;

  // Registers a binding (taking it over); raises "Already listening" while listening.
  void AddBinding1(std::unique_ptr<TSockBinding> aBinding);
  TSockBinding& AddBinding2(UView aName, UView aAddress, UView aPort, bool aIP6, bool aIP6Only,
                            TSockAcceptPeerEvent aHandler);
  // ipver_46 and ipver_6: a binding on "::0" (IPv6, IPv6 only); ipver_46 and ipver_4: one on
  // "0.0.0.0" (IPv4); in this order.
  void AddPortForAny(UView aName, int32_t aPort, TSockListenerIPVersions aVersions,
                     TSockAcceptPeerEvent aHandler);
  // The same with "::1" and "127.0.0.1".
  void AddPortForLocalhost(UView aName, int32_t aPort, TSockListenerIPVersions aVersions,
                           TSockAcceptPeerEvent aHandler);

  // Any thread: set or clear the wish to listen, or ask the thread to end; each interrupts the
  // waiter.
  void StartListen();
  void StopListen();
  void ListenerAbortThread();
  // Waits until the thread has ended (call ListenerAbortThread first). Not from the thread itself.
  void WaitForThreadEnd();

  bool ListenerThreadIsStarted() const { return f_ThreadIsStarted.load(); }
  bool ListenerThreadIsStopped() const { return f_ThreadIsStopped.load(); }
  bool IsListening() const { return f_Started.load(); }
  // Handed to the socket's listen, which asks the system for its own backlog whatever this is.
  int32_t MaxWaitConnections() const { return f_MaxWaitConn; }
  void SetMaxWaitConnections(int32_t aValue) { f_MaxWaitConn = aValue; }

  // The registered bindings in order (stable pointers; the listener owns them).
  std::vector<TSockBinding*> RegisteredBindings() const;

  // Events, set by the owner before StartListen.
  TSockInvalidPeerEvent OnInvalidPeer;
  TSockBindingErrorEvent OnBindingError;
  TSockBindingEvent OnStartListeningBinding;
  TSockBindingEvent OnStopListeningBinding;
  TSockListenerError OnError;
  TSockListenerNotify OnThreadExecuteStopped;
  TSockListenerNotify OnStopListenAll;
  TSockListenerNotify OnStartListenAll;
  TSockListenerInfoEvent OnListenerInfo;  // never fired by this class
  std::atomic<bool> NoStartStopEvents{false};

 private:
  void Execute();
  // One pass of the thread's loop.
  void ExecutePass();
  void OpenBindings();
  [[nodiscard]] bool OpenBinding(TSockBinding& aBinding);
  void ListenLoop();
  void StopListening();
  void AcceptConnections(TSockBinding& aBinding);
  void Restart();
  void ReportError(const UStr& aText);
  bool BindingEventsOn() const;
  static void WaitIterHandler(TWaiter2HandlerParams& aParams);

  std::atomic<bool> f_ThreadIsStarted{false};
  std::atomic<bool> f_ThreadIsStopped{false};
  std::atomic<bool> f_Started{false};
  std::atomic<bool> f_ToStart{false};
  std::atomic<bool> f_NeedRestart{false};
  std::atomic<bool> f_Terminated{false};
  // Guards the registered list against the owner adding while the thread opens the bindings.
  mutable std::mutex f_BindingsLock;
  std::vector<std::unique_ptr<TSockBinding>> f_RegisteredBindings;
  std::vector<TSockBinding*> f_WorkBindings;  // listener thread only
  int32_t f_MaxWaitConn = 2147483647;
  std::unique_ptr<TWaiter2Base> f_Waiter;
  uint32_t f_ListenerFlags;
  std::thread f_Thread;
};
