#pragma once
// The virtual extended screen the sender can present in place of the main screen: the checks
// before it is chosen, attaching and detaching it. It keeps whether the user chose it (a login
// chooses it again) and whether the presentation shows it now. GUI thread.

#include <memory>

class MirrorDriverControl;
class QZSClient;

namespace beamora::sender {

// What the extended screen needs of the window.
class ExtendedScreenHost {
 public:
  virtual ~ExtendedScreenHost() = default;
  virtual int OsCode() const = 0;  // GetWindowsVersionCode
  virtual QZSClient* Client() const = 0;
  // Tells the user why the extended screen cannot be chosen (an information message).
  virtual void Tell(unsigned textId) = 0;
};

class ExtendedScreen {
 public:
  virtual ~ExtendedScreen() = default;
  // The checks before it is chosen; may attach it already. False, after telling the user why,
  // when it cannot be chosen.
  virtual bool Check() = 0;
  // Attaches (when the checks have not) and points the client's capture at its monitor.
  virtual bool Start() = 0;
  // Detaches unless two displays were there before; the capture goes back to monitor 0.
  virtual void Stop() = 0;
  // Whether it can be offered: a second display, or a free virtual output.
  virtual bool Available() = 0;
  // The X screen's size now (every display's box), as the server has it; false when unknown.
  virtual bool ScreenSize(int* width, int* height);

  bool active() const { return active_; }
  void SetActive(bool on) { active_ = on; }
  bool chosen() const { return chosen_; }
  void SetChosen(bool on) { chosen_ = on; }

 protected:
  bool active_ = false;
  bool chosen_ = false;
};

// The extended screen on this machine's displays (the display topology and, where it is
// installed, the virtual display library).
class MachineExtendedScreen : public ExtendedScreen {
 public:
  // Puts back what a run that ended without its exit left attached. host outlives this object.
  explicit MachineExtendedScreen(ExtendedScreenHost& host);
  ~MachineExtendedScreen() override;

  bool Check() override;
  bool Start() override;
  void Stop() override;
  bool Available() override;
  bool ScreenSize(int* width, int* height) override;

 protected:
  ExtendedScreenHost& host() { return host_; }

 private:
  // Whether the installed virtual display driver is recent enough.
  bool DriverUpToDate() const;

  ExtendedScreenHost& host_;
  std::unique_ptr<MirrorDriverControl> driver_;
  int displaysBefore_ = 0;  // CountDisplays when it was chosen; 1: two displays were there
};

}  // namespace beamora::sender
