// The emulator in the test process (Linux).
#include "emulator/emulator.h"
#include "support/emulator_service.h"

namespace reelpost::testing {
namespace {

// Owns the emulator and ties its start to Apply: the constructor and Restart both start it first
// and then read its Environment, so the settings describe a running instance.
class InProcessEmulator final : public EmulatorService {
 public:
  explicit InProcessEmulator(const std::string& folder)
      : emulator_(std::make_unique<emulator::Emulator>(emulator::Emulator::Options{
            .data_dir = folder})) {
    emulator_->Start();
    Apply(emulator_->Environment());
  }

  bool Restart() override {
    // The options are copied out before the old object is destroyed, as nothing could supply them
    // afterwards. Keeping the ports lets clients configured earlier reach the new instance.
    emulator::Emulator::Options options{.data_dir = emulator_->data_dir(),
                                        .login_port = emulator_->login_port(),
                                        .api_port = emulator_->api_port(),
                                        .upload_port = emulator_->upload_port(),
                                        .api_tls_port = emulator_->api_tls_port(),
                                        .upload_tls_port = emulator_->upload_tls_port()};
    emulator_->Stop();
    // The old emulator goes before the new one is built; assigning directly would have both alive
    // at once, contending for the same ports and folder.
    emulator_.reset();
    emulator_ = std::make_unique<emulator::Emulator>(options);
    emulator_->Start();
    Apply(emulator_->Environment());
    return true;
  }

  // Stops only the emulator; the object and the environment settings stay, so the library still
  // aims at the same ports.
  bool Stop() override {
    emulator_->Stop();
    return true;
  }
  bool InProcess() const override { return true; }

 private:
  std::unique_ptr<emulator::Emulator> emulator_;
};

}  // namespace

std::unique_ptr<EmulatorService> EmulatorService::Start(const std::string& folder,
                                                        std::string& why_not) {
  why_not.clear();
  return std::make_unique<InProcessEmulator>(folder);
}

}  // namespace reelpost::testing
