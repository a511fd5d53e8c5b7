// The page's one data object and its constants. Every part of the page script reads and writes `state`;
// nothing of it leaves the page, and everything is read again from the core at the next load.

// 35 MiB: a message stays under a mail server's 50 MiB limit once its attachments are Base64-encoded.
const MAX_ATTACHMENT_BYTES = 35 * 1024 * 1024;
// Above this many rows the message list draws only the rows in view.
const VIRTUAL_THRESHOLD = 60;
const TOAST_MS = 3600;
const LIST_LIMIT = 200;
const SEARCH_LIMIT = 150;

// Maps keyed by ids hold no inherited keys, so that any id, "__proto__" included, is a plain key.
function emptyIdMap() {
  return Object.create(null);
}

const state = {
  demoMode: false,
  accounts: [],
  folders: [],
  messages: [],
  outbox: [],
  outboxQueued: 0,
  contacts: [],
  signatures: [],
  rules: [],
  settings: {
    density: 'comfortable',
    undo_send_secs: 5,
    sync_window_days: 90,
    kelvo_mode: 'auto',
    remote_images_policy: 'block_all',
  },
  kelvoConfig: { kelvo_local_dir: '', has_cloud_token: false },
  view: 'unified',
  activeAccountId: null,
  activeFolderId: null,
  filter: 'all',
  query: '',
  searchLatencyMs: null,
  selectedId: null,
  selectedDetail: null,
  selectedThread: [],
  threadEntryOpenedFor: null, // the selected id whose thread entry the user opened in the reader
  checkedIds: emptyIdMap(),
  expandedAccounts: emptyIdMap(),
  sidebarCollapsed: false,
  syncing: false,
  syncBannerState: 'ok',
  syncStatusText: 'Connecté en continu',
  lastSyncAt: null,
  composerDraftId: null,
  composerMode: 'new',
  composerReplyToId: null,
  composerInReplyTo: null,
  composerReferences: [],
  composerFiles: [],
  draftTimer: null,
  acTargetInput: null,
  acItems: [],
  acActiveIndex: -1,
  acTimer: null,
  undoOutboxId: null,
  undoAccountId: null,
  undoRemaining: 0,
  undoInterval: null,
  listRequestSeq: 0,
  detailRequestSeq: 0,
  searchTimer: null,
  purifyHookInstalled: false,
  allowSafeDataImgInHook: false,
};

function asList(value) {
  return Array.isArray(value) ? value : [];
}
