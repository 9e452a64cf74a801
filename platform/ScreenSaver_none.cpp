#include "ScreenSaver.h"

namespace {

// A build without Qt D-Bus (Windows): there is no session bus to ask.
class NoInhibitor : public ScreenSaverInhibitor
{
  public:
    void inhibit() override {}
    void release() override {}
};

} // namespace

std::unique_ptr<ScreenSaverInhibitor> makeSessionScreenSaverInhibitor(const QString &)
{
    return std::make_unique<NoInhibitor>();
}
