// The pages the shell shows. Each factory builds a page afresh for the controller.
#include "ui/about_view.h"
#include "ui/session_view.h"
#include "ui/settings_view.h"
#include "ui/shell.h"
#include "ui/status_view.h"

namespace vesk {

ShellPages standardPages() {
    ShellPages pages;
    pages.status = pageOf<StatusView>();
    pages.settings = pageOf<SettingsView>();
    pages.about = pageOf<AboutView>();
    pages.session = pageOf<SessionView>();
    return pages;
}

} // namespace vesk
