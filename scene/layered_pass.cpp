#include "scene/layered_pass.h"

#include <algorithm>
#include <chrono>

void LayeredPass::begin(RasterSurface& target, const ThreadPool& pool, std::size_t blocks) {
    target_ = &target;
    const int layers = pool.threads();
    if (blocks != blocks_ || layers != layerCount_) {  // even shares until a pass is drawn
        blocks_ = blocks;
        layerCount_ = layers;
        // The phases' ends, from the last block down: a phase but the last where it holds
        // kPhaseBlocksPerLayer blocks a layer (and leaves a block a layer to the rest).
        phases_ = 0;
        std::size_t end = blocks;
        for (const std::size_t share : kPhaseEnds) {
            const std::size_t from = blocks - blocks / share;
            if (layers <= 1 || end - from < kPhaseBlocksPerLayer * std::size_t(layers) ||
                from < std::size_t(layers)) {
                continue;
            }
            phaseFrom_[phases_] = from;
            phaseTo_[phases_++] = end;
            end = from;
        }
        phaseFrom_[phases_] = 0;
        phaseTo_[phases_++] = end;
        for (int p = 0; p < phases_; ++p) {
            std::vector<std::size_t>& ends = firstBlock_[p];
            ends.resize(std::size_t(layers) + 1);
            const std::size_t from = phaseFrom_[p], count = phaseTo_[p] - from;
            for (int l = 0; l <= layers; ++l) {
                ends[std::size_t(l)] = from + count * std::size_t(l) / std::size_t(layers);
            }
        }
        blockSeconds_.assign(blocks, 0.0);
    }
    // Spares only where the threads draw at the same time; each is sized here, so that taking
    // one over allocates nothing.
    const int spares = pool.runsTogether() ? std::min(kMostSpareLayers, layers - 1) : 0;
    const std::size_t shares = std::size_t(layers + spares);
    if (layers_.size() < shares) layers_.resize(shares);
    if (shareCount_ < shares) {
        shares_.reset(new Share[shares]);
        shareCount_ = shares;
    }
    spares_ = spares;
    for (std::size_t s = std::size_t(layers); s < shares; ++s) {
        layers_[s].pixels.sizeFor(target);
    }
    const int rows = target.pixelHeight();
    if (rows != rows_ || bandTop_.size() != std::size_t(layers) + 1) {  // even bands at first
        rows_ = rows;
        bandTop_.resize(std::size_t(layers) + 1);
        for (int b = 0; b <= layers; ++b) {
            bandTop_[std::size_t(b)] = int(std::int64_t(rows) * b / layers);
        }
    }
    order_.reserve(shares);
    composeOrder_.reserve(shares);
    if (phases_ > 1) {
        const std::size_t rowWords = std::size_t(target.pixelWidth() + 63) / 64;
        const std::size_t columnWords = std::size_t(target.pixelHeight() + 63) / 64;
        paintedRows_.resize(rowWords * std::size_t(target.pixelHeight()));
        paintedColumns_.resize(columnWords * std::size_t(target.pixelWidth()));
    }
}

void LayeredPass::beginLayer(int s) {
    RasterLayer& pixels = layers_[std::size_t(s)].pixels;
    if (drawing_ > 0) {
        pixels.beginOver(*target_, paintedColumns_.data());
    } else {
        pixels.begin(*target_);
    }
}

void LayeredPass::drawShare(int s, BlockCall drawBlock, void* context) {
    Share& share = shares_[s];
    RasterLayer& pixels = layers_[std::size_t(s)].pixels;
    auto from = std::chrono::steady_clock::now();
    // Last block first (the block draws its last primitive first).
    for (std::uint64_t left = share.left.load(std::memory_order_relaxed);;) {
        const std::uint64_t first = left >> 32, end = left & 0xffffffffu;
        if (end <= first) break;
        if (!share.left.compare_exchange_weak(left, packBlocks(first, end - 1),
                                              std::memory_order_relaxed)) {
            continue;  // half of them taken over meanwhile: left holds what is left now
        }
        const std::size_t b = std::size_t(end - 1);
        drawBlock(context, pixels, b);
        const auto to = std::chrono::steady_clock::now();
        blockSeconds_[b] = std::chrono::duration<double>(to - from).count();
        from = to;
        left = packBlocks(first, end - 1);
    }
    pixels.finish();
}

int LayeredPass::takeOver() {
    // A spare first, so that no blocks are taken without a layer to draw them.
    const int all = layerCount_ + spares_;
    int spare = nextSpare_.load(std::memory_order_relaxed);
    do {
        if (spare >= all) return -1;
    } while (!nextSpare_.compare_exchange_weak(spare, spare + 1, std::memory_order_acquire));
    for (;;) {
        // The share with the most blocks left; shares being set up show none.
        int most = -1;
        std::uint64_t mostLeft = 0, mostCount = 1;
        const int seen = std::min(all, nextSpare_.load(std::memory_order_acquire));
        for (int s = 0; s < seen; ++s) {
            const std::uint64_t left = shares_[s].left.load(std::memory_order_relaxed);
            const std::uint64_t first = left >> 32, end = left & 0xffffffffu;
            if (end > first && end - first > mostCount) {
                most = s;
                mostLeft = left;
                mostCount = end - first;
            }
        }
        if (most < 0) return -1;  // the spare stays unused
        const std::uint64_t first = mostLeft >> 32, end = mostLeft & 0xffffffffu;
        const std::uint64_t middle = first + (end - first) / 2;
        // Drawn or taken meanwhile: the search starts again.
        if (!shares_[most].left.compare_exchange_strong(mostLeft, packBlocks(middle, end),
                                                        std::memory_order_relaxed)) {
            continue;
        }
        Share& mine = shares_[spare];
        mine.top = std::size_t(middle);
        mine.drawn = true;
        beginLayer(spare);
        mine.left.store(packBlocks(first, middle), std::memory_order_release);
        return spare;
    }
}

void LayeredPass::balanceLayers(int p) {
    const std::size_t from = phaseFrom_[p], to = phaseTo_[p];
    if (layerCount_ <= 1 || to <= from) return;
    double total = 0;
    for (std::size_t b = from; b < to; ++b) total += blockSeconds_[b];
    if (!(total > 0)) return;
    // Layer l starts at the first block where the time of the blocks before reaches l shares.
    double before = 0;
    std::size_t b = from;
    for (int l = 1; l < layerCount_; ++l) {
        const double share = total * l / layerCount_;
        while (b < to && before + 0.5 * blockSeconds_[b] < share) before += blockSeconds_[b++];
        firstBlock_[p][std::size_t(l)] = b;
    }
}

void LayeredPass::balanceBands() {
    const int bands = layerCount_;
    if (bands <= 1 || rows_ <= bands) return;
    double total = 0;
    for (int b = 0; b < bands; ++b) total += layers_[std::size_t(b)].composeSeconds;
    if (!(total > 0)) return;
    // Each band's time spread evenly over its rows; the new limits cut the time from the top
    // into equal parts, each band a row at least.
    newTop_.assign(bandTop_.begin(), bandTop_.end());
    double before = 0;  // the time of the bands above band b
    int b = 0;
    for (int n = 1; n < bands; ++n) {
        const double share = total * n / bands;
        while (b < bands - 1 && before + layers_[std::size_t(b)].composeSeconds < share) {
            before += layers_[std::size_t(b++)].composeSeconds;
        }
        const int from = bandTop_[std::size_t(b)], to = bandTop_[std::size_t(b) + 1];
        const double seconds = layers_[std::size_t(b)].composeSeconds;
        int row = from;
        if (seconds > 0) row += int((share - before) / seconds * (to - from) + 0.5);
        newTop_[std::size_t(n)] =
            std::clamp(row, newTop_[std::size_t(n) - 1] + 1, rows_ - (bands - n));
    }
    bandTop_.swap(newTop_);
}

std::uint64_t LayeredPass::drawPhase(ThreadPool& pool, BlockCall drawBlock, void* context, int p) {
    const int layers = layerCount_;
    RasterSurface& target = *target_;
    const std::vector<std::size_t>& ends = firstBlock_[p];
    for (int l = 0; l < layers + spares_; ++l) {
        Share& share = shares_[l];
        const bool own = l < layers;
        share.left.store(own ? packBlocks(ends[std::size_t(l)], ends[std::size_t(l) + 1]) : 0,
                         std::memory_order_relaxed);
        share.top = own ? ends[std::size_t(l) + 1] : 0;
        share.drawn = own;
    }
    drawing_ = p;
    nextSpare_.store(layers, std::memory_order_relaxed);
    pool.run(layers, [&](int l) {
        beginLayer(l);
        drawShare(l, drawBlock, context);
        if (spares_ == 0) return;
        for (int s; (s = takeOver()) >= 0;) drawShare(s, drawBlock, context);
    });
    // The layers of the latest blocks first.
    composeOrder_.clear();
    std::uint64_t written = 0;
    const int used = std::min(layers + spares_, nextSpare_.load(std::memory_order_relaxed));
    for (int s = 0; s < used; ++s) {
        if (!shares_[s].drawn) continue;
        composeOrder_.push_back(s);
        written += layers_[std::size_t(s)].pixels.pixelsCovered();
    }
    std::sort(composeOrder_.begin(), composeOrder_.end(),
              [this](int a, int b) { return shares_[a].top > shares_[b].top; });
    order_.clear();
    for (const int s : composeOrder_) order_.push_back(&layers_[std::size_t(s)].pixels);
    // Thread b composes band b of the rows into the pixels the phases before did not paint,
    // and where a phase follows, marks what is painted now, by its rows and by its share of
    // the columns.
    const int width = target.pixelWidth();
    const bool last = p == phases_ - 1;
    std::uint64_t* const rows = phases_ > 1 ? paintedRows_.data() : nullptr;
    auto compose = [&](int b) {
        const auto start = std::chrono::steady_clock::now();
        const int top = bandTop_[std::size_t(b)], bottom = bandTop_[std::size_t(b) + 1];
        const RasterLayer* const* const order = order_.data();
        const int count = int(order_.size());
        RasterLayer::composeOver(target, top, bottom, order, count, p > 0 ? rows : nullptr,
                                 last ? nullptr : rows);
        if (!last) {
            RasterLayer::columnsPainted(target, int(std::int64_t(width) * b / layers),
                                        int(std::int64_t(width) * (b + 1) / layers), order, count,
                                        p > 0, paintedColumns_.data());
        }
        layers_[std::size_t(b)].composeSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    pool.run(layers, compose);
    return written;
}

void LayeredPass::drawLayers(ThreadPool& pool, BlockCall drawBlock, void* context) {
    for (int b = 0; b < layerCount_; ++b) layers_[std::size_t(b)].composeSeconds = 0;
    std::uint64_t written = 0;
    for (int p = 0; p < phases_; ++p) written += drawPhase(pool, drawBlock, context, p);
    RasterLayer::setPixelsWritten(*target_, written);
    for (int p = 0; p < phases_; ++p) balanceLayers(p);
    balanceBands();
}
