// Blank settings pages: the three page windows with their templates and
// nothing on them yet. They show no fields, so there is never anything to
// save.
#include "pages.h"

#include "resource.h"

namespace mirevale {

namespace {

const ui::DialogTemplate kGeneralTemplate{IDD_GENERAL_PAGE, "", kPageMaxWidth, kPageMaxHeight, {}};
const ui::DialogTemplate kAdvancedTemplate{IDD_ADVANCED_PAGE, "", kPageMaxWidth, kPageMaxHeight, {}};
const ui::DialogTemplate kSipTemplate{IDD_SIP_PAGE, "", kPageMaxWidth, kPageMaxHeight, {}};

class BlankPages : public SettingsPages {
public:
  explicit BlankPages(PageHost& host) : host_(host) {}
  bool create() override {
    return general_.Create(&host_.hostWindow()) && advanced_.Create(&host_.hostWindow()) &&
           sip_.Create(&host_.hostWindow());
  }
  ui::Dialog& general() override { return general_; }
  ui::Dialog& advanced() override { return advanced_; }
  ui::Dialog& sip() override { return sip_; }
  void load(const DeviceListEntry&) override {}
  int saveStep() override { return 1; }
  void factoryReset() override {}

private:
  PageHost& host_;
  ui::Dialog general_{kGeneralTemplate};
  ui::Dialog advanced_{kAdvancedTemplate};
  ui::Dialog sip_{kSipTemplate};
};

}  // namespace

std::unique_ptr<SettingsPages> makeSettingsPages(PageHost& host) { return std::make_unique<BlankPages>(host); }

}  // namespace mirevale
