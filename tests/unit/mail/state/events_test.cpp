/*
 * Pins the names and JSON payloads of the events sent to the interface, and the French texts shown
 * by the tray. The emit functions write to a recording handle, which keeps the events and also a
 * list of lines that includes shell calls such as the tooltip. The tests then compare what was
 * recorded, order included.
 */
#include "mail/state/events.hpp"

#include <gtest/gtest.h>

#include "mail/state/recording_app_handle.hpp"

namespace zx::mail {
namespace {

using Event = RecordingAppHandle::Event;

// Reduces events to name and payload, so one vector comparison checks content, count and order
// together.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<Event>& events) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : events) out.emplace_back(e.name, e.payload_json);
  return out;
}

TEST(Events, PayloadKeysInByteOrder) {
  RecordingAppHandle app;
  // One call sends the same payload under two names, `mail:sync-status` and then
  // `mail:sync-state`. Absent values are written as null, not left out.
  emit_sync_status(app, "acc-1", "offline", std::nullopt, std::nullopt);
  emit_sync_status(app, "acc-1", "connected", "Echec", 1700000000);
  emit_unread_total(app, 3);
  OutboxItemDto item;
  item.id = "o1";
  item.status = "pending";
  emit_outbox_payload(app, item, 2);
  emit_outbox_payload(app, std::nullopt, 0);
  // The ids are given out of sorted order on purpose: only the object's keys are sorted, the list
  // stays as passed.
  emit_new_messages(app, "acc-1", "f-in", 2, {"m2", "m1"});
  emit_tray_sync_request(app);
  emit_oauth_success(app, "acc-2", "b@x.ch");
  emit_oauth_failure(app, "Connexion refusee.");
  // A written record keeps its writer's order.
  ASSERT_TRUE(emit_mailto_open(app, MailtoRequestDto{"a@x.ch", "", "", "S", ""}));

  const std::string offline =
      R"({"account_id":"acc-1","error_fr":null,"last_sync_at":null,"status":"offline"})";
  const std::string connected =
      R"({"account_id":"acc-1","error_fr":"Echec","last_sync_at":1700000000,"status":"connected"})";
  // The outbox item's JSON comes from its own serializer, so what is pinned here is the object
  // wrapped around it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"mail:sync-status", offline},
      {"mail:sync-state", offline},
      {"mail:sync-status", connected},
      {"mail:sync-state", connected},
      {"mail:folder-counts", R"({"unified_unread":3})"},
      {"mail:outbox-updated", R"({"item":)" + core::json::write_compact(serialize_outbox_item_value(item)) +
                                  R"(,"pending_count":2})"},
      {"mail:outbox-updated", R"({"item":null,"pending_count":0})"},
      {"mail:new-messages",
       R"({"account_id":"acc-1","count":2,"folder_id":"f-in","latest_message_ids":["m2","m1"]})"},
      {"mail:tray-sync-request", R"({"source":"tray"})"},
      {"mail:oauth-result", R"({"account_id":"acc-2","email":"b@x.ch","ok":true})"},
      {"mail:oauth-result", R"({"error_fr":"Connexion refusee.","ok":false})"},
      {"mail:mailto-open", R"({"to":"a@x.ch","cc":"","bcc":"","subject":"S","body":""})"},
  };
  EXPECT_EQ(pairs(app.events()), expected);
  // The unread total also reaches the tray, before its event.
  EXPECT_EQ(app.lines()[4],
            R"x({"shell":"tooltip","text":"Zerbanix Mail (3 messages non lus)","unread":3})x");
}

TEST(Events, MailtoOpenAnswersTheShellsEmitError) {
  RecordingAppHandle app;
  // From here on every emit fails with this text, and failed emits leave no line behind.
  app.fail_emits("fenetre fermee");
  EXPECT_EQ(emit_mailto_open(app, MailtoRequestDto{}).error(), "fenetre fermee");
  emit_tray_sync_request(app);  // dropped without a trace
  EXPECT_TRUE(app.lines().empty());
}

TEST(TrayTexts, UnreadPhraseTooltipAndNotification) {
  struct Case {
    std::uint64_t total;
    std::string phrase, tooltip;
  };
  // Zero takes the singular, as French does, and the tooltip then drops the parenthesis
  // altogether.
  for (const Case& c : {Case{0, "Aucun message non lu", "Zerbanix Mail"},
                        Case{1, "1 message non lu", "Zerbanix Mail (1 message non lu)"},
                        Case{2, "2 messages non lus", "Zerbanix Mail (2 messages non lus)"}}) {
    EXPECT_EQ(unread_count_text(c.total), c.phrase);
    EXPECT_EQ(tray_tooltip_text(c.total), c.tooltip);
  }
  EXPECT_EQ(new_mail_notification(0, "A", "S"), std::nullopt);
  // Sender and subject are trimmed before the check for emptiness, so blanks alone also give the
  // placeholder texts.
  EXPECT_EQ(new_mail_notification(1, "   ", ""), (NotificationText{"Nouveau message", "(Sans objet)"}));
  // U+3000 is the ideographic space: trimming goes beyond ASCII whitespace.
  EXPECT_EQ(new_mail_notification(1, " Alice\u3000", "\tBonjour "), (NotificationText{"Alice", "Bonjour"}));
  // With several messages no single sender or subject fits, so both are dropped for a count.
  EXPECT_EQ(new_mail_notification(5, "A", "S"),
            (NotificationText{"Zerbanix Mail", "5 nouveaux messages reçus"}));
}

}  // namespace
}  // namespace zx::mail
