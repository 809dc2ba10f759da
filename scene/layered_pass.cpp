#include "scene/layered_pass.h"

#include <algorithm>
#include <chrono>

void LayeredPass::begin(RasterSurface& target, const ThreadPool& pool, std::size_t blocks) {
    target_ = &target;
    const int layers = pool.threads();
    if (blocks != blocks_ || layers != layerCount_) {  // even shares until a pass is drawn
        blocks_ = blocks;
        layerCount_ = layers;
        firstBlock_.resize(std::size_t(layers) + 1);
        for (int l = 0; l <= layers; ++l) {
            firstBlock_[std::size_t(l)] =
                std::size_t(blocks * std::size_t(l) / std::size_t(layers));
        }
        blockSeconds_.assign(blocks, 0.0);
    }
    if (layers_.size() < std::size_t(layers)) layers_.resize(std::size_t(layers));
    const int rows = target.pixelHeight();
    if (rows != rows_ || bandTop_.size() != std::size_t(layers) + 1) {  // even bands at first
        rows_ = rows;
        bandTop_.resize(std::size_t(layers) + 1);
        for (int b = 0; b <= layers; ++b) {
            bandTop_[std::size_t(b)] = int(std::int64_t(rows) * b / layers);
        }
    }
    order_.resize(std::size_t(layers));
    for (int l = 0; l < layers; ++l) {
        order_[std::size_t(layers - 1 - l)] = &layers_[std::size_t(l)].pixels;
    }
}

void LayeredPass::drawLayer(int l, BlockCall drawBlock, void* context) {
    Layer& layer = layers_[std::size_t(l)];
    RasterLayer& pixels = layer.pixels;
    pixels.begin(*target_);
    const std::size_t first = firstBlock_[std::size_t(l)];
    auto from = std::chrono::steady_clock::now();
    // Last block first (the block draws its last primitive first).
    for (std::size_t b = firstBlock_[std::size_t(l) + 1]; b-- > first;) {
        drawBlock(context, pixels, b);
        const auto to = std::chrono::steady_clock::now();
        blockSeconds_[b] = std::chrono::duration<double>(to - from).count();
        from = to;
    }
    pixels.finish();
}

void LayeredPass::balanceLayers() {
    if (layerCount_ <= 1 || blocks_ == 0) return;
    double total = 0;
    for (const double s : blockSeconds_) total += s;
    if (!(total > 0)) return;
    // Layer l starts at the first block where the time of the blocks before reaches l shares.
    double before = 0;
    std::size_t b = 0;
    for (int l = 1; l < layerCount_; ++l) {
        const double share = total * l / layerCount_;
        while (b < blocks_ && before + 0.5 * blockSeconds_[b] < share) before += blockSeconds_[b++];
        firstBlock_[std::size_t(l)] = b;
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

void LayeredPass::drawLayers(ThreadPool& pool, BlockCall drawBlock, void* context) {
    const int layers = layerCount_;
    RasterSurface& target = *target_;
    // Thread b composes band b of the rows.
    auto compose = [&](int b) {
        const auto start = std::chrono::steady_clock::now();
        RasterLayer::compose(target, bandTop_[std::size_t(b)], bandTop_[std::size_t(b) + 1],
                             order_.data(), layers);
        layers_[std::size_t(b)].composeSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    pool.run(layers, [&](int l) { drawLayer(l, drawBlock, context); });
    pool.run(layers, compose);
    std::uint64_t written = 0;
    for (int l = 0; l < layers; ++l) written += layers_[std::size_t(l)].pixels.pixelsCovered();
    RasterLayer::setPixelsWritten(target, written);
    balanceLayers();
    balanceBands();
}
