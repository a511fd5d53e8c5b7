# How many tests run side by side: `scripts/run-tests` gives ctest ZX_TEST_SLOTS_PER_CORE slots per core.
# A test that works the processor (or drives a display) takes a whole core's slots; a test that mostly
# waits on timers (a server holding its answer 40 s, sessions of seconds, a player's pauses) takes one
# slot and carries the label `waits`, so that several of them wait beside each core while the processor
# goes to the tests that need it. `ctest -L waits` and `ctest -LE waits` pick either kind.
set(ZX_TEST_SLOTS_PER_CORE 4 CACHE STRING "ctest slots per core; a test that waits on timers takes one")
file(WRITE ${PROJECT_BINARY_DIR}/test-slots-per-core "${ZX_TEST_SLOTS_PER_CORE}\n")

# The suites of the integration tests that wait (their cases last tens of seconds, most of it asleep),
# by their suite name without a parameter's prefix.
set(ZX_WAITING_SUITES
  # The journal's tests on Dovecot, a relay holding, cutting or refusing the commands on timers.
  AChangeBesideAFolderRefusingForLong AChangeInAFolderThatKeepsRefusing ALookUpRefused ALostMove
  AMessageIdWithEightBitBytes AMoveMadeBeforeTheCut AReadRefusedForAMoment AReadWhoseLookUpFails
  AThousandLookUps AnswersHeldTable AnswersRead AnswersReadTable BesideARefusingFolderLongPause
  BesideARefusingFolderShortPause ChangePlayerPauses ChangesFollowTheirMessages ChangesInDoubt
  ChangesInOrder ChangesTakenBackWithTheirFolder JournalUpgraded LongMoves LongMovesShortSessions
  LookUpsInAFolderMadeAnew LookUpsOverShortSessions LookUpsToldAndShown LotInAFolderMadeAnew
  ManyFoldersRefusingOnASlowServer MirrorJobsDovecot MovesInDoubt MovesPlaced ServerChangesDovecotTest
  ServerChangesWaiting UnknownsMet
  # Passes, folders and the Sent copy on Dovecot, with back-offs and outages of seconds.
  AccountSyncBackOffDovecotTest AccountSyncReconnectionTest FolderCommandsBelowInbox
  FolderCommandsBelowMail FolderCommandsDovecotTest FolderSyncDovecotTest FolderSyncLostMovesTest
  MissingFoldersMadeWhenFiling RulesIntoAnotherAccountsFolder RulesIntoTheInbox SentCopiesTable
  SentCopyOutcome SyncCommandsDovecotTest SyncFaultsTest)

# The same suites as a filter of GoogleTest's ("*Suite.*:..."), a parameter's prefix included.
list(TRANSFORM ZX_WAITING_SUITES REPLACE "(.+)" "*\\1.*" OUTPUT_VARIABLE zx_waiting_patterns)
list(JOIN zx_waiting_patterns ":" ZX_WAITING_FILTER)

# Read by ctest after the integration tests are discovered (their names are known only then): the
# cases of the waiting suites take one slot and the label `waits`, and start before the short tests (a
# cost, which ctest follows where it has no times of its own yet, on a clean clone).
list(JOIN ZX_WAITING_SUITES "|" zx_waiting_alternatives)
file(WRITE ${PROJECT_BINARY_DIR}/waiting-tests.cmake
  "foreach(test IN LISTS zx_integration_tests_TESTS)\n"
  "  if(test MATCHES \"^([^./]*/)?(${zx_waiting_alternatives})\\\\.\")\n"
  "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"integration;waits\" PROCESSORS 1 COST 100)\n"
  "  endif()\n"
  "endforeach()\n")

# Called once every test is declared: the ones added by name take a core unless they said otherwise, and
# the waiting suites are marked after the discovery of the integration tests.
function(zx_assign_test_slots)
  get_property(tests DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} PROCESSORS processors)
    if(NOT processors)
      set_tests_properties(${test} PROPERTIES PROCESSORS ${ZX_TEST_SLOTS_PER_CORE})
    endif()
  endforeach()
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
    ${PROJECT_BINARY_DIR}/waiting-tests.cmake)
endfunction()
