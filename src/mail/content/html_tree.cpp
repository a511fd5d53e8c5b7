#include "mail/content/html_tree.hpp"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "mail/content/html_nesting.hpp"

namespace zx::mail {

// A bump allocator: libgumbo's frees are ignored and every block goes when the arena does.
class HtmlArena {
 public:
  HtmlArena() = default;
  ~HtmlArena() {
    for (void* block : blocks_) std::free(block);
  }
  HtmlArena(const HtmlArena&) = delete;
  HtmlArena& operator=(const HtmlArena&) = delete;

  void* allocate(std::size_t size) {
    size = (size + kAlign - 1) / kAlign * kAlign;
    if (size > kBlockSize / 4) return new_block(size);
    if (size > left_) {
      next_ = static_cast<std::byte*>(new_block(kBlockSize));
      left_ = kBlockSize;
    }
    void* out = next_;
    next_ += size;
    left_ -= size;
    return out;
  }

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  static constexpr std::size_t kBlockSize = 64 * 1024;

  void* new_block(std::size_t size) {
    void* block = std::malloc(size == 0 ? kAlign : size);
    // This runs inside libgumbo, which cannot unwind: out of memory ends the process.
    if (block == nullptr) std::abort();
    blocks_.push_back(block);
    return block;
  }

  std::vector<void*> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

namespace {

void* arena_allocate(void* userdata, std::size_t size) {
  return static_cast<HtmlArena*>(userdata)->allocate(size);
}

void arena_release(void*, void*) {}

}  // namespace

HtmlTree::HtmlTree(std::string_view html, HtmlParse mode)
    : arena_(std::make_unique<HtmlArena>()), flattened_(limit_html_nesting(html)) {
  if (flattened_) html = *flattened_;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_release;
  options.userdata = arena_.get();
  options.max_errors = 0;
  if (mode == HtmlParse::Fragment) {
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  }
  // The output is never passed to gumbo_destroy_output: the arena owns all of it.
  const GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output != nullptr) root_ = output->root;
}

HtmlTree::~HtmlTree() = default;

}  // namespace zx::mail
