#pragma once
// The best-scored matches of a full-text query, kept while its rows stream by.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace zx::mail {

struct ScoredHit {
  std::int64_t rowid = 0;
  double score = 0;  // bm25: smaller is better
};

// The best `limit` hits seen so far and every hit tied with the worst of them. Pruned as it grows, so
// a common word does not build (and page in) a list of the whole mailbox. Feeding it the kept hits of
// several sets of rows keeps exactly what feeding it all their rows would.
class BestHits {
 public:
  explicit BestHits(std::size_t limit) : limit_(limit) {}

  void add(ScoredHit hit) {
    if (cut_ && hit.score > *cut_) return;
    hits_.push_back(hit);
    if (hits_.size() >= 4 * limit_ + 64) prune();
  }

  // Best first; equal scores keep no particular order.
  std::vector<ScoredHit> take() {
    prune();
    std::sort(hits_.begin(), hits_.end(), by_score);
    return std::move(hits_);
  }

 private:
  static bool by_score(const ScoredHit& a, const ScoredHit& b) { return a.score < b.score; }

  void prune() {
    if (hits_.size() <= limit_) return;
    std::nth_element(hits_.begin(), hits_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1), hits_.end(),
                     by_score);
    cut_ = hits_[limit_ - 1].score;
    std::erase_if(hits_, [&](const ScoredHit& hit) { return hit.score > *cut_; });
  }

  std::size_t limit_;
  std::optional<double> cut_;  // no later hit scoring above it can be among the best
  std::vector<ScoredHit> hits_;
};

}  // namespace zx::mail
