// The host's modal open-file and save-file dialogs.
#include <future>
#include <memory>

#include "core/system/i18n.h"
#include "host/gtk/file_filters.h"
#include "host/gtk/gtk_host.h"

namespace owlore {

namespace {

using Answer = std::function<void(std::vector<std::string>)>;

GtkFileChooserNative* make_dialog(GtkWindow* parent, bool save, const std::string& default_name,
                                  const std::vector<FileFilter>& filters) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      save ? _("Save File") : _("Open File"), parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, save ? _("_Save") : _("_Open"), _("_Cancel"));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, gtk::filter_label(filter).c_str());
    gtk::add_filter_rules(gtk_filter, filter);
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, default_name.c_str());
  }
  return dialog;
}

std::vector<std::string> chosen_paths(GtkFileChooserNative* dialog, gint response) {
  std::vector<std::string> paths;
  if (response != GTK_RESPONSE_ACCEPT) return paths;
  // Files without a local path (remote locations) cannot be opened by the
  // application and count as no choice.
  gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (path) {
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  auto paths = chosen_paths(GTK_FILE_CHOOSER_NATIVE(dialog), response);
  g_object_unref(dialog);
  (*answer)(std::move(paths));
}

}  // namespace

std::vector<std::string> GtkHost::open_file_dialog(const std::vector<FileFilter>& filters) {
  return _file_dialog(false, "", filters);
}

std::vector<std::string> GtkHost::save_file_dialog(const std::string& default_name,
                                                   const std::vector<FileFilter>& filters) {
  return _file_dialog(true, default_name, filters);
}

std::vector<std::string> GtkHost::_file_dialog(bool save, const std::string& default_name,
                                               const std::vector<FileFilter>& filters) {
  if (closed_) return {};
  if (_on_gtk_thread()) {
    // Only reachable if a caller breaks the threading rule; a nested loop is
    // the one way to answer without blocking the thread that must draw it.
    if (!window_) return {};
    GtkFileChooserNative* dialog = make_dialog(window_, save, default_name, filters);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    auto paths = chosen_paths(dialog, response);
    g_object_unref(dialog);
    return paths;
  }
  // The dialog is shown without a nested main loop, so scripts and titles
  // dispatched while it is open keep reaching the page; the caller alone waits.
  auto answer = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> result = answer->get_future();
  dispatch([this, save, default_name, filters, answer] {
    if (!window_) {
      answer->set_value({});
      return;
    }
    GtkFileChooserNative* dialog = make_dialog(window_, save, default_name, filters);
    auto* done = new Answer([answer](std::vector<std::string> paths) { answer->set_value(std::move(paths)); });
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), done);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return result.get();
}

}  // namespace owlore
