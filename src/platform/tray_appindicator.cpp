// Linux tray through Ayatana AppIndicator (StatusNotifierItem over D-Bus). GTK runs on the thread
// that called runTray; every call from another thread is handed to it through the main loop.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/tray.h"

namespace vorna::platform {

namespace {

// Touched only on the GTK thread.
AppIndicator* indicator = nullptr;
GtkWidget* menu = nullptr;
std::string iconDir;

std::atomic<bool> running = false;
std::atomic<bool> quitting = false;

// Runs `fn` on the GTK thread. Dropped when no tray loop runs.
void onTrayThread(std::function<void()> fn) {
  if (!running.load()) return;
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      heap);
}

// Desktops without a StatusNotifierWatcher (no panel, a bare X server) would take the indicator
// and show nothing, so the tray counts as missing there.
bool trayHostRunning() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    g_clear_error(&err);
  }
  g_object_unref(bus);
  return owned;
}

void removeIconDir() {
  if (iconDir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(iconDir, ec);
  iconDir.clear();
}

}  // namespace

Result<void> runTray(const TrayCallbacks& callbacks) {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x && *x) && !(wayland && *wayland)) return fail("no display for a system tray", ErrorKind::Unavailable);
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display", ErrorKind::Unavailable);
  if (!trayHostRunning()) return fail("no tray host on the session bus", ErrorKind::Unavailable);

  indicator = app_indicator_new("vorna-connect", "vorna-connect", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  menu = gtk_menu_new();
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  running = true;
  if (callbacks.onReady) callbacks.onReady();
  if (!quitting.load()) gtk_main();
  running = false;
  if (callbacks.onExit) callbacks.onExit();
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
  removeIconDir();
  return {};
}

void quitTray() {
  if (quitting.exchange(true)) return;
  onTrayThread([] { gtk_main_quit(); });
}

void setTrayIcon(std::string_view, std::string_view png) {
  onTrayThread([png = std::string(png)] {
    // The indicator takes an icon name and a folder to find it in, so the picture goes to a
    // private folder for the life of the tray.
    if (iconDir.empty()) {
      std::string base = std::filesystem::temp_directory_path().string() + "/vorna-tray-XXXXXX";
      if (!::mkdtemp(base.data())) return;
      iconDir = base;
    }
    std::ofstream(iconDir + "/vorna-connect.png", std::ios::binary)
        .write(png.data(), static_cast<std::streamsize>(png.size()));
    app_indicator_set_icon_theme_path(indicator, iconDir.c_str());
    app_indicator_set_icon_full(indicator, "vorna-connect", "Vorna");
  });
}

void setTrayTooltip(const std::string& text) {
  // An indicator has no tooltip of its own; hosts show its title in that place.
  onTrayThread([text] { app_indicator_set_title(indicator, text.c_str()); });
}

void addTrayMenuItem(const std::string& title, const std::string& hint, std::function<void()> onClick) {
  onTrayThread([title, hint, onClick = std::move(onClick)] {
    GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
    gtk_widget_set_tooltip_text(item, hint.c_str());
    auto* heap = new std::function<void()>(onClick);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) { (*static_cast<std::function<void()>*>(p))(); }),
        heap, [](gpointer p, GClosure*) { delete static_cast<std::function<void()>*>(p); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
  });
}

}  // namespace vorna::platform
