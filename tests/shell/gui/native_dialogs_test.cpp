// The native dialogs through the engine's handle: a command thread waits while the main loop shows the
// dialog; the answer is the chosen path, none when cancelled, and a failure once the application is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shell/application.hpp"
#include "shell/gtk_app_handle.hpp"
#include "shell/support/brotli_table.hpp"
#include "shell/support/gtk_setup.hpp"

namespace zx::shell {
namespace {

struct DialogScript {
  std::string folder_to_choose;
  std::string proposed_name_seen;
  int answered = 0;
  int polls_on_intake = 0;
};

GtkWidget* visible_file_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Plays the user: chooses the folder in the intake dialog, cancels the save dialog.
gboolean answer_dialogs(gpointer data) {
  auto& script = *static_cast<DialogScript*>(data);
  GtkWidget* dialog = visible_file_chooser();
  if (dialog == nullptr) return G_SOURCE_CONTINUE;
  const std::string title = gtk_window_get_title(GTK_WINDOW(dialog));
  if (title == "Choisir le dossier Kelvo Cabinet") {
    // The chooser loads the folder before it counts as the answer.
    if (script.polls_on_intake++ == 0) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), script.folder_to_choose.c_str());
      return G_SOURCE_CONTINUE;
    }
    if (script.polls_on_intake < 10) return G_SOURCE_CONTINUE;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else if (title == "Enregistrer la piece jointe") {
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    script.proposed_name_seen = name != nullptr ? name : "";
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  } else {
    return G_SOURCE_CONTINUE;
  }
  ++script.answered;
  return G_SOURCE_CONTINUE;
}

TEST(NativeDialogs, CommandThreadWaitsForTheUsersAnswer) {
  ASSERT_TRUE(testing::start_gtk());
  const testing::TestAssets assets(
      std::vector<std::pair<std::string, std::string>>{{"/mail-v2.html", "<!doctype html><p>dialogs</p>"}});
  std::shared_ptr<GtkAppHandle> handle;
  mail::DialogAnswer<std::string> intake;
  mail::DialogAnswer<std::string> saved;
  std::thread command;
  SetupHooks hooks{
      .open_state = [&](Application& app) -> std::expected<CommandRunner, std::string> {
        handle = std::make_shared<GtkAppHandle>(app);
        // A command thread, as the dispatcher's pool runs them.
        command = std::thread([&] {
          intake = handle->pick_intake_folder_dialog();
          saved = handle->save_attachment_dialog("facture.pdf");
          g_idle_add_once([](gpointer gtk_app) { g_application_quit(G_APPLICATION(gtk_app)); },
                          app.gtk_app());
        });
        return CommandRunner{};
      },
      .handle_mailto_link = {},
  };
  Application app(build_app_context(assets.table()), hooks);
  DialogScript script{.folder_to_choose = std::filesystem::temp_directory_path().string(),
                      .proposed_name_seen = {},
                      .answered = 0,
                      .polls_on_intake = 0};
  const guint player = g_timeout_add(100, &answer_dialogs, &script);
  // Deadline: a dialog nobody answers fails once the handle is detached, so the command thread ends.
  const guint deadline = g_timeout_add_seconds(
      60,
      [](gpointer data) {
        (*static_cast<std::shared_ptr<GtkAppHandle>*>(data))->detach();
        return G_SOURCE_REMOVE;
      },
      &handle);
  app.run(1, testing::test_argv());
  command.join();
  g_source_remove(player);
  g_source_remove(deadline);

  ASSERT_TRUE(intake.has_value()) << intake.error();
  EXPECT_EQ(*intake, std::optional<std::string>(script.folder_to_choose));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, std::nullopt) << "cancelling is no error";
  EXPECT_EQ(script.proposed_name_seen, "facture.pdf");

  handle->detach();
  EXPECT_EQ(handle->pick_destination_folder_dialog(),
            (mail::DialogAnswer<std::string>(std::unexpected("Application fermee."))));
}

}  // namespace
}  // namespace zx::shell
