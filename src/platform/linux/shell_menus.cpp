// Menus: the status-bar icon's menu and its items, the About box, and the
// application menu, whose items with a shortcut act through each window's
// accelerators.

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "platform/global_shortcut.h"
#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {
namespace {

// The logo size of GTK's own about boxes.
constexpr int kAboutLogoSize = 128;

// The GDK modifiers and key of an accelerator text, for the window's accelerators.
bool gdk_accelerator(std::string_view text, guint& key, GdkModifierType& mods) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return false;
  mods = GdkModifierType(0);
  if (parsed->modifiers & kShift) mods = GdkModifierType(mods | GDK_SHIFT_MASK);
  if (parsed->modifiers & kControl) mods = GdkModifierType(mods | GDK_CONTROL_MASK);
  if (parsed->modifiers & kAlt) mods = GdkModifierType(mods | GDK_MOD1_MASK);
  if (parsed->modifiers & kSuper) mods = GdkModifierType(mods | GDK_SUPER_MASK);
  const std::string& k = parsed->key;
  if (k.starts_with("Key")) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(k[3]))));
  } else if (k.starts_with("Digit")) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(k[5]));
  } else {
    key = gdk_keyval_from_name(k.c_str());
  }
  return key != 0 && key != GDK_KEY_VoidSymbol;
}

gboolean on_accelerator(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return TRUE;
}

void delete_action(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

class GtkItem final : public MenuItem {
 public:
  explicit GtkItem(GtkWidget* widget) : widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
  ~GtkItem() override {
    GtkWidget* widget = widget_;
    queue_on_main([widget] { g_object_unref(widget); });
  }
  Status set_text(std::string_view caption) override {
    if (!GTK_IS_MENU_ITEM(widget_) || GTK_IS_SEPARATOR_MENU_ITEM(widget_)) return {};
    queue_on_main([widget = widget_, text = std::string(caption)] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
    });
    return {};
  }
  Status set_enabled(bool enabled) override {
    queue_on_main([widget = widget_, enabled] { gtk_widget_set_sensitive(widget, enabled); });
    return {};
  }
  GtkWidget* widget() const { return widget_; }

 private:
  GtkWidget* widget_;
};

// A menu popped up once keeps, in its hidden popup window, the height it had
// then: grown by an item since and opened above a panel at the bottom of the
// screen, it is placed for the old height and opens cut off, with an empty row
// and a scroll arrow. Its window made anew the next time it opens, it is
// measured and placed whole. Main thread.
void forget_last_popup(GtkWidget* menu) {
  GtkWidget* popup = gtk_widget_get_toplevel(menu);
  if (GTK_IS_WINDOW(popup) && gtk_widget_get_realized(popup) && !gtk_widget_get_mapped(popup)) {
    gtk_widget_unrealize(popup);
  }
}

class GtkMenuHolder final : public Menu {
 public:
  GtkMenuHolder() : menu_(GTK_WIDGET(g_object_ref_sink(gtk_menu_new()))) {}
  ~GtkMenuHolder() override {
    GtkWidget* menu = menu_;
    queue_on_main([menu] { g_object_unref(menu); });
  }
  Status insert(std::shared_ptr<MenuItem> item, size_t position) override {
    auto* gtk_item = dynamic_cast<GtkItem*>(item.get());
    if (!gtk_item) return fail("not a menu item of this menu's kind");
    {
      std::lock_guard lock(mutex_);
      if (std::ranges::find(items_, item) != items_.end()) return fail("the item is already in the menu");
      items_.insert(items_.begin() + static_cast<ptrdiff_t>(std::min(position, items_.size())), item);
    }
    queue_on_main([menu = menu_, item, position] {
      GtkWidget* widget = static_cast<GtkItem*>(item.get())->widget();
      gtk_menu_shell_insert(GTK_MENU_SHELL(menu), widget, static_cast<gint>(position));
      gtk_widget_show(widget);
      forget_last_popup(menu);
    });
    return {};
  }
  Status remove(const MenuItem& item) override {
    std::shared_ptr<MenuItem> held;
    {
      std::lock_guard lock(mutex_);
      auto it = std::ranges::find_if(items_, [&](const auto& p) { return p.get() == &item; });
      if (it == items_.end()) return fail("the item is not in the menu");
      held = *it;
      items_.erase(it);
    }
    queue_on_main([menu = menu_, held] {
      gtk_container_remove(GTK_CONTAINER(menu), static_cast<GtkItem*>(held.get())->widget());
      forget_last_popup(menu);
    });
    return {};
  }
  GtkWidget* widget() const { return menu_; }

 private:
  GtkWidget* menu_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

void on_item_activate(GtkMenuItem*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

}  // namespace

// The application menu has no menu bar on this desktop; its items with a
// shortcut act through the window's accelerators (the Edit items are the
// web view's own keys).
void DesktopShell::Impl::install_accelerators(Window* w) {
  if (app_menu.empty() || !w->options.focusable) return;
  if (!accelerators) accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(w->window), accelerators);
  auto connect = [&](std::string_view accelerator, std::function<void()> action) {
    guint key = 0;
    GdkModifierType mods{};
    if (!gdk_accelerator(accelerator, key, mods)) return;
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), new std::function<void()>(std::move(action)),
                                       delete_action);
    gtk_accel_group_connect(accelerators, key, mods, GTK_ACCEL_VISIBLE, closure);
  };
  for (const auto& submenu : app_menu) {
    for (const auto& item : submenu.items) {
      using K = AppMenuItem::Kind;
      using S = AppMenuItem::Standard;
      if (item.kind == K::Custom && !item.accelerator.empty() && item.enabled) {
        connect(item.accelerator, [this, id = item.id] {
          if (handlers.app_menu) handlers.app_menu(id);
        });
      } else if (item.kind == K::Standard && item.standard == S::CloseWindow) {
        connect("CmdOrCtrl+W", [this, w] { request_close(w); });
      } else if (item.kind == K::Standard && item.standard == S::Minimize) {
        connect("CmdOrCtrl+M", [w] { gtk_window_iconify(GTK_WINDOW(w->window)); });
      }
    }
  }
}

GtkWidget* menu_widget(Menu* menu) {
  auto* holder = dynamic_cast<GtkMenuHolder*>(menu);
  return holder ? holder->widget() : nullptr;
}

Status DesktopShell::set_app_menu(const std::vector<AppSubmenu>& menu) {
  for (const auto& submenu : menu) {
    for (const auto& item : submenu.items) {
      guint key = 0;
      GdkModifierType mods{};
      if (item.kind == AppMenuItem::Kind::Custom && !item.accelerator.empty() &&
          !gdk_accelerator(item.accelerator, key, mods)) {
        return fail("menu item " + item.id + " has an unusable accelerator " + item.accelerator);
      }
    }
  }
  impl_->app_menu = menu;
  std::vector<Window*> existing;
  {
    std::lock_guard lock(impl_->windows_mutex);
    for (auto& [label, w] : impl_->windows) existing.push_back(w.get());
  }
  for (Window* w : existing) impl_->install_accelerators(w);
  return {};
}

Result<std::shared_ptr<MenuItem>> DesktopShell::create_menu_item(std::string_view id, std::string_view caption,
                                                                 bool enabled) {
  GtkWidget* widget = gtk_menu_item_new_with_label(std::string(caption).c_str());
  gtk_widget_set_sensitive(widget, enabled);
  auto* action = new std::function<void()>([impl = impl_.get(), id = std::string(id)] {
    if (impl->handlers.tray_menu) impl->handlers.tray_menu(id);
  });
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), action, delete_action, GConnectFlags(0));
  return std::shared_ptr<MenuItem>(std::make_shared<GtkItem>(widget));
}

Result<std::shared_ptr<MenuItem>> DesktopShell::create_separator() {
  return std::shared_ptr<MenuItem>(std::make_shared<GtkItem>(gtk_separator_menu_item_new()));
}

Result<std::shared_ptr<MenuItem>> DesktopShell::create_about_item(std::string_view caption, const AboutMetadata& about) {
  GtkWidget* widget = gtk_menu_item_new_with_label(std::string(caption).c_str());
  auto* action = new std::function<void()>([impl = impl_.get(), about] {
    // One About box: choosing the item again brings it forward.
    if (impl->about_dialog) {
      gtk_window_present(GTK_WINDOW(impl->about_dialog));
      return;
    }
    GtkWidget* dialog = gtk_about_dialog_new();
    impl->about_dialog = dialog;
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<DesktopShell::Impl*>(data)->about_dialog = nullptr;
                     }), impl);
    GtkAboutDialog* d = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(d, impl->config.product_name.c_str());
    gtk_about_dialog_set_version(d, about.version.c_str());
    gtk_about_dialog_set_copyright(d, about.notice.c_str());
    gtk_about_dialog_set_comments(d, about.credits.c_str());
    if (impl->app_icon) {
      // The icon is drawn for the largest sizes; the box shows it at the size about boxes use.
      const int width = gdk_pixbuf_get_width(impl->app_icon), height = gdk_pixbuf_get_height(impl->app_icon);
      const int side = std::max(width, height);
      GdkPixbuf* logo = side <= kAboutLogoSize
                            ? GDK_PIXBUF(g_object_ref(impl->app_icon))
                            : gdk_pixbuf_scale_simple(impl->app_icon, width * kAboutLogoSize / side,
                                                      height * kAboutLogoSize / side, GDK_INTERP_BILINEAR);
      gtk_about_dialog_set_logo(d, logo);
      g_object_unref(logo);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    // The box belongs to the main window: kept above it by the window manager
    // and listed in no task bar of its own. A main window that was never shown
    // is realized for it, so that the box names the window's X window even
    // while it is hidden.
    if (Window* main = impl->find("main")) {
      gtk_widget_realize(main->window);
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(main->window));
    }
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
  });
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), action, delete_action, GConnectFlags(0));
  return std::shared_ptr<MenuItem>(std::make_shared<GtkItem>(widget));
}

Result<std::shared_ptr<Menu>> DesktopShell::create_menu(const std::vector<std::shared_ptr<MenuItem>>& items) {
  auto menu = std::make_shared<GtkMenuHolder>();
  for (size_t i = 0; i < items.size(); ++i) {
    if (auto put = menu->insert(items[i], i); !put) return fail(put.error());
  }
  return std::shared_ptr<Menu>(menu);
}

}  // namespace platform::linux_desktop
