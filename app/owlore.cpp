// The start program: the platform's speech engine, the GTK window host, and
// the application shell that ties them together.
//
//   owlore [FILE...]
//
// A file named on the command line opens as one chosen with Open Book does.
// On a desktop session one window serves every start: a later start hands
// its file to that window and ends.
#include <glib.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/speech/platform_engine.h"
#include "core/system/app_dirs.h"
#include "core/system/i18n.h"
#include "host/gtk/gtk_host.h"

namespace {

// What --help tells after the options: the window's keys, which a user
// meets before any menu, and where the rest is written down. The keys are
// the page's (core/ui/keyboard.js); the window tests check that none of
// them is missing here.
constexpr const char* kKeys = N_(
    "Keys in the window:\n"
    "  Space                  play or pause\n"
    "  Left, Right            the previous or the next sentence\n"
    "  Ctrl+Left, Ctrl+Right  the start of the previous or the next chapter\n"
    "  T                      the sleep timer's menu\n"
    "  Page Up, Page Down     scroll the book by a screen\n"
    "  Home, End              scroll to the start or the end of the book\n"
    "  Ctrl+O                 open a book\n"
    "  Ctrl+E                 export the book as an audiobook or a read-along book\n"
    "  Ctrl+,                 the settings\n"
    "  F1                     the user manual\n"
    "  Escape, Enter          cancel or confirm the open dialog\n"
    "\n"
    "The user manual (F1 in the window) tells the rest; see also owlore(1).");

// The files named on the command line. --help prints the usage and
// --version the version, each ending the program; an unknown option ends it
// with status 2.
std::vector<std::string> command_line_files(int argc, char** argv) {
  gchar** files = nullptr;
  gboolean version = FALSE;
  const GOptionEntry entries[] = {
      {"version", 0, 0, G_OPTION_ARG_NONE, &version, _("Print the version and exit"), nullptr},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files, nullptr, _("[FILE...]")},
      {},
  };
  GOptionContext* context = g_option_context_new(nullptr);
  g_option_context_set_summary(context,
                               _("Reads books aloud and turns them into M4B audiobooks, fully offline.\n"
                                 "Opens FILE, an EPUB or a plain-text book, in the window."));
  g_option_context_set_description(context, _(kKeys));
  g_option_context_add_main_entries(context, entries, nullptr);
  GError* error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    std::cerr << "owlore: " << error->message << "\n" << _("Try \"owlore --help\".") << "\n";
    g_error_free(error);
    g_option_context_free(context);
    std::exit(2);
  }
  g_option_context_free(context);
  if (version) {
    // As the tools print theirs: the program's name and the version.
    std::printf("owlore %s\n", owlore::get_app_version().c_str());
    g_strfreev(files);
    std::exit(0);
  }
  std::vector<std::string> result;
  for (gchar** file = files; file && *file; ++file) result.emplace_back(*file);
  g_strfreev(files);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // The usage text is in the user's language and character set, as the window is.
  owlore::init_translations();
  const std::vector<std::string> files = command_line_files(argc, argv);
  try {
    const owlore::AppOptions options;
    owlore::GtkHost host;
    // The running window has the files now; this start is done.
    if (!host.claim_instance(options.app_id, files)) return 0;
    owlore::run_app(owlore::make_platform_engine(), host, options);
  } catch (const std::filesystem::filesystem_error& e) {
    std::cerr << owlore::format_text(_("OwLore: cannot create the data directory \"%s\": %s"), e.path1().c_str(),
                                     e.code().message().c_str())
              << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "OwLore: " << e.what() << "\n";
    return 1;
  }
  // The host ends the process when its window closes; should the loop ever
  // return here, workers still running must not meet destroyed statics.
  std::fflush(nullptr);
  _exit(0);
}
