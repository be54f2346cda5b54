/*
 * Tests the Huffman coder, its table derivation, the symbol-batch writers and the bit-buffer
 * padding, joining and byte stuffing. Fixed bit strings pin the standard codes. Every vector width
 * and every split of the work into calls must reproduce, bit for bit, the single-lane run made in
 * one call. Bits are compared as strings of '0' and '1' read from the most significant bit of each
 * 64-bit word. The 16-lane Huffman and 32-lane stuffing widths, and the AVX2 batch preparer, are
 * tested only when the CPU reports AVX2, BMI1, BMI2 and POPCNT together.
 */
#include "Encoder/BitBuffer.h"
#include "Encoder/BlockBuffer.h"
#include "Encoder/EntropyTables.h"
#include "Encoder/McuGeometry.h"
#include "Encoder/QuantDivisors.h"
#include "Encoder/Tables.h"
#include "Kernels/KernelEntries.h"
#include "Kernels/KernelTable.h"
#include "Kernels/SymbolBatch.h"
#include "Platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Gates every AVX2 width and kernel used below; all four features must be present.
bool hasAvx2()
{
    const auto &cpu = Tessal::Platform::cpuFeatures();
    return cpu.avx2 && cpu.bmi1 && cpu.bmi2 && cpu.popcnt;
}

// One lane is the reference walk that the wider paths are compared against, so it is always in the
// list.
std::vector<int> huffmanLaneCounts() { return hasAvx2() ? std::vector<int> {1, 8, 16} : std::vector<int> {1, 8}; }
std::vector<int> stuffingLaneCounts() { return hasAvx2() ? std::vector<int> {1, 16, 32} : std::vector<int> {1, 16}; }

// Huffman coding looks up kernels by 16-bit elements and stuffing by 8-bit elements, so the same
// lane count can pick a different table for each job.
const Jpeg::KernelTable &kernelsOf(int lanes, int elementBits)
{
    return Jpeg::kernelTable(Tessal::Platform::widthOfLanes(lanes, elementBits));
}

// The first `bits` bits of a buffer as a string of 0 and 1.
std::string bitString(const std::uint64_t *words, std::int64_t bits)
{
    // Bit n comes from bit 63 - n % 64 of word n / 64, so a word of 0xA000000000000000 read for 3
    // bits gives "101".
    std::string out;
    for (std::int64_t n = 0; n < bits; ++n)
        out += ((words[n / 64] >> (63 - n % 64)) & 1) ? '1' : '0';
    return out;
}

// Both table sets are built once per Coder and shared by every code() call, so repeated calls
// start from the same tables.
struct Coder
{
    Jpeg::EntropyTables luminance {Jpeg::standardDcLuminance(), Jpeg::standardAcLuminance(), 75};
    Jpeg::EntropyTables chrominance {Jpeg::standardDcChrominance(), Jpeg::standardAcChrominance(), 75};

    // Codes grey or colour MCUs; returns the bits.
    std::string code(int lanes, const std::vector<std::int16_t> &blocks, int blocksPerMcu, int calls = 1,
                     std::vector<int> *predictors = nullptr)
    {
        // A colour MCU has four blocks using table 0 and one block each using tables 1 and 2,
        // which index into `tables` just below.
        const std::vector<int> colour = {0, 0, 0, 0, 1, 2};
        const std::vector<int> grey = {0};
        const Jpeg::EntropyTables *tables[3] = {&luminance, &chrominance, &chrominance};
        // A trailing partial MCU is dropped. The output gets 32 words (2048 bits) per block plus 8
        // spare words, all zeroed so the tail check below can see stray bits.
        const int mcus = int(blocks.size()) / (64 * blocksPerMcu);
        std::vector<std::uint64_t> words(std::size_t(mcus) * blocksPerMcu * 32 + 8, 0);
        // The DC predictors start at zero on every call to code(), so each test case's first DC
        // difference is its DC value itself.
        std::vector<int> lastDc(3, 0);
        std::int64_t position = 0;
        // Each call codes perCall MCUs from where the last call stopped and resumes at the
        // returned bit position; 8 MCUs in 8 calls means one MCU per call, with lastDc carried
        // between calls.
        const int perCall = mcus / calls;
        for (int c = 0; c < calls; ++c)
            position = kernelsOf(lanes, 16).huffmanEncodeBlocks(
                blocks.data() + std::size_t(c) * perCall * blocksPerMcu * 64,
                (blocksPerMcu == 6 ? colour : grey).data(), blocksPerMcu, tables, lastDc.data(), perCall,
                words.data(), position, std::int64_t(words.size()));
        // Exposing the final predictors lets tests check that split runs leave the same DC state
        // as a single run.
        if (predictors)
            *predictors = lastDc;
        // Bits after the returned position stay zero.
        if (position % 64) {
            // Shifting left by position % 64 drops the bits already written; for position 70 this
            // checks that words[1] << 6 is zero.
            EXPECT_EQ(words[std::size_t(position / 64)] << (position % 64), 0u);
        }
        return bitString(words.data(), position);
    }
};

// Positions are given in zigzag scan order and stored at their natural index, so position 3 lands
// at index 16 (asserted below).
std::vector<std::int16_t> zigzagBlock(std::initializer_list<std::pair<int, int>> positionValues)
{
    std::vector<std::int16_t> block(64, 0);
    for (const auto &[position, value] : positionValues)
        block[std::size_t(Jpeg::zigzagOrder[position])] = std::int16_t(value);
    return block;
}

} // namespace

// The expected entries imply that DC codes sit above room for their category's value bits and that
// the length counts both. Category 11 is 0x1FE shifted by 11 with length 20, and category 0 is
// "00" with length 2.
TEST(HuffmanTables, DeriveStandardCodes)
{
    Jpeg::HuffmanCodeTable dc;
    Jpeg::deriveHuffmanCodeTable(dc, Jpeg::standardDcLuminance(), 0);
    ASSERT_TRUE(dc.ready);
    EXPECT_EQ(dc.code[0], 0u);
    EXPECT_EQ(dc.length[0], 2);
    EXPECT_EQ(dc.code[11], 0x1FEu << 11);
    EXPECT_EQ(dc.length[11], 20);
    EXPECT_EQ(dc.eobLength, 0);

    Jpeg::HuffmanCodeTable ac;
    // AC entry 0 stays empty because the end-of-block code is held separately in eobCode and
    // eobLength. Run 0, size 1 has length 3: a 2-bit code plus one value bit.
    Jpeg::deriveHuffmanCodeTable(ac, Jpeg::standardAcLuminance(), 1);
    ASSERT_TRUE(ac.ready);
    EXPECT_EQ(ac.eobCode, 0xAu);
    EXPECT_EQ(ac.eobLength, 4);
    EXPECT_EQ(ac.code[0], 0u);
    EXPECT_EQ(ac.length[0], 0);
    EXPECT_EQ(ac.code[0xF0], 0x7F9u);
    EXPECT_EQ(ac.length[0xF0], 11);
    EXPECT_EQ(ac.length[0x01], 3);
    EXPECT_EQ(ac.runLength[0][0], 3);
    EXPECT_EQ(ac.runLength[0][16], 3);
}

// A rejected definition must leave the table not ready, with no EOB and every length zero, even
// when the object is reused.
TEST(HuffmanTables, RejectBadTableDefinitions)
{
    Jpeg::HuffmanTable tooMany = Jpeg::standardAcLuminance();
    tooMany.bits[16] = 0x7e; // 257 codes
    Jpeg::HuffmanCodeTable table;
    Jpeg::deriveHuffmanCodeTable(table, tooMany, 1);
    EXPECT_FALSE(table.ready);
    EXPECT_EQ(table.eobLength, 0);
    EXPECT_TRUE(std::all_of(std::begin(table.length), std::end(table.length), [](std::int8_t l) { return l == 0; }));

    // The same table object is derived again here, so ready has to be cleared on each failure, not
    // only left unset.
    Jpeg::HuffmanTable repeated = Jpeg::standardDcLuminance();
    repeated.values[3] = repeated.values[2];
    Jpeg::deriveHuffmanCodeTable(table, repeated, 0);
    EXPECT_FALSE(table.ready);

    Jpeg::HuffmanTable overMax = Jpeg::standardDcLuminance();
    overMax.values[0] = 16;
    Jpeg::deriveHuffmanCodeTable(table, overMax, 0);
    EXPECT_FALSE(table.ready);
}

TEST(HuffmanTables, CategoriesAndZigzagAreConsistent)
{
    // Coded negatives are v - 1, and the category is the bit count of the value or of its
    // complement: -4 complements to 3, giving 2 bits, and -1025 complements to 1024, giving 11
    // bits.
    const std::pair<int, int> categories[] = {{0, 0}, {-1, 0}, {1, 1}, {-2, 1}, {2, 2}, {3, 2}, {-3, 2},
                                              {-4, 2}, {1023, 10}, {-1025, 11}, {32767, 15}, {-32768, 15}};
    for (const auto &[coded, category] : categories)
        EXPECT_EQ(Jpeg::valueCategoryOf(coded), category) << coded;
    // zigzagPosition must invert zigzagOrder at every one of the 64 positions.
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(Jpeg::zigzagPosition[Jpeg::zigzagOrder[k]], k);
    EXPECT_EQ(Jpeg::zigzagOrder[63], 63);
    EXPECT_EQ(Jpeg::zigzagOrder[3], 16);
}

TEST(HuffmanCoder, CodesTheStandardSymbolSequence)
{
    Coder coder;
    struct Case
    {
        const char *what;
        std::vector<std::int16_t> block;
        std::string bits;
    };
    // DC 5: 100 101; AC +1 at position 1: 00 1; EOB 1010.
    const std::string zrl = "11111111001";
    const Case cases[] = {
        {"dc 5 and one ac", zigzagBlock({{0, 5}, {1, 1}}), "100" "101" "00" "1" "1010"},
        {"only dc", zigzagBlock({{0, 0}}), "00" "1010"},
        {"negative one", zigzagBlock({{0, 0}, {1, -1}}), "00" "00" "0" "1010"},
        // Run 62 ends at position 63: three ZRLs, run 14 size 1 (a 16-bit code), no EOB.
        {"last coefficient", zigzagBlock({{63, 1}}), "00" + zrl + zrl + zrl + "1111111111101011" "1"},
        // Positions 1 and 20: run 0, then ZRL and run 2 size 1, then EOB.
        {"zrl between", zigzagBlock({{1, 1}, {20, 1}}), "00" "00" "1" + zrl + "11100" "1" "1010"},
    };
    // Each case is coded alone, so the DC bits reflect a zero predictor. Every Huffman width must
    // give exactly the listed string.
    for (const Case &c : cases)
        for (int lanes : huffmanLaneCounts())
            EXPECT_EQ(coder.code(lanes, c.block, 1), c.bits) << c.what << " lanes " << lanes;
}

TEST(HuffmanCoder, AllWidthsAndCallSplitsGiveTheSameBits)
{
    Coder coder;
    std::mt19937 random(3);
    for (int blocksPerMcu : {1, 6}) {
        // Eight MCUs, so the 8-call split codes one MCU per call. Half the values are zero, a
        // quarter are in -3..3 and a quarter are in -1023..1023.
        std::vector<std::int16_t> blocks(std::size_t(8) * blocksPerMcu * 64);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const int kind = int(random() % 8);
            blocks[i] = kind < 4 ? 0 : kind < 6 ? std::int16_t(int(random() % 7) - 3)
                                                : std::int16_t(int(random() % 2047) - 1023);
        }
        // A block of extremes and an all-zero block.
        for (int i = 0; i < 64; ++i)
            blocks[std::size_t(i)] = std::int16_t(i % 2 ? 1023 : -1024);
        std::fill(blocks.begin() + 64, blocks.begin() + 128, std::int16_t(0));
        std::vector<int> predictorsOnce;
        // The reference is the single-lane coder in one call; its bits and predictors are the
        // expected output for every width and split.
        const std::string once = coder.code(1, blocks, blocksPerMcu, 1, &predictorsOnce);
        for (int lanes : huffmanLaneCounts())
            for (int calls : {1, 8}) {
                std::vector<int> predictors;
                EXPECT_EQ(coder.code(lanes, blocks, blocksPerMcu, calls, &predictors), once)
                    << "lanes " << lanes << " calls " << calls;
                EXPECT_EQ(predictors, predictorsOnce);
            }
    }
}

namespace {

// Blocks that the vector coders take on bytes (every AC value in
// -127..127), with the shapes that steer the batches: sparse and dense
// blocks, runs of 16, 32 and 48 zeros, 32 and 33 symbols, all 63, long
// symbols that force smaller groups, and all-zero blocks.
std::vector<std::int16_t> byteRangeBlock(std::mt19937 &random, int shape)
{
    // The DC value is random in -1023..1023 for every shape; only the AC values are kept to the
    // byte range.
    std::vector<std::int16_t> block(64, 0);
    // The magnitude is 1..maxMagnitude with a random sign, so `value` never yields zero and never
    // adds a run.
    const auto value = [&random](int maxMagnitude) {
        const int v = int(random() % unsigned(maxMagnitude)) + 1;
        return std::int16_t(random() % 2 ? v : -v);
    };
    // Like zigzagBlock, this writes by scan position into the natural-order block.
    const auto at = [&block](int position, std::int16_t v) { block[std::size_t(Jpeg::zigzagOrder[position])] = v; };
    block[0] = std::int16_t(int(random() % 2047) - 1023);
    switch (shape) {
    case 0: // sparse, any size
    case 1: // dense
        for (int k = 1; k < 64; ++k)
            if (int(random() % 100) < (shape == 0 ? 8 : 85))
                at(k, value(127));
        break;
    case 2: // long zero runs, also in the second batch
        for (int k : {1, 17, 34, 51, 63})
            at(k, value(7));
        break;
    case 3: // exactly 32 or 33 symbols, then a run of 16 or more
        // Random adds 0 or 1, so positions 1..32 or 1..33 are filled, and the value at 50..63 then
        // follows a zero run of at least 16.
        for (int k = 1; k <= 32 + int(random() % 2); ++k)
            at(k, value(3));
        at(50 + int(random() % 14), value(127));
        break;
    case 4: // all 63, long symbols: groups of 4 and 2
        for (int k = 1; k < 64; ++k)
            at(k, random() % 2 ? std::int16_t(127 - int(random() % 3)) : std::int16_t(-127));
        break;
    case 5: // runs of 15 before size-7 values: windows of 4 over 64 bits
        for (int k : {16, 32, 48, 63})
            at(k, std::int16_t(random() % 2 ? 127 : -127));
        break;
    case 6: // all AC zero
        break;
    default: // the edge of the byte range
        for (int k = 1; k < 64; k += 1 + int(random() % 5))
            at(k, std::int16_t(random() % 2 ? 127 : -127));
    }
    return block;
}

} // namespace

TEST(HuffmanCoder, BatchesGiveTheBitsOfTheOneSymbolWalk)
{
    Coder coder;
    std::mt19937 random(17);
    for (int blocksPerMcu : {1, 6}) {
        std::vector<std::int16_t> blocks;
        for (int round = 0; round < 40; ++round)
            for (int shape = 0; shape < 8; ++shape) {
                const auto block = byteRangeBlock(random, shape);
                blocks.insert(blocks.end(), block.begin(), block.end());
            }
        // A value of 128 in an otherwise small block takes the full-range walk.
        blocks[std::size_t(64 * 5 + 9)] = 128;
        blocks[std::size_t(64 * 13 + 40)] = -128;
        // With 320 blocks (40 rounds of 8 shapes), one block per MCU keeps all 40 groups of 8
        // MCUs. Six blocks per MCU keeps 18432 values, which is 48 MCUs, so each of the 8 calls
        // gets 6 MCUs.
        blocks.resize(blocks.size() / (64 * 8 * blocksPerMcu) * (64 * 8 * blocksPerMcu));
        std::vector<int> predictorsWalk;
        const std::string walk = coder.code(1, blocks, blocksPerMcu, 1, &predictorsWalk);
        for (int lanes : huffmanLaneCounts()) {
            // One lane is the walk being matched, so only wider widths are compared.
            if (lanes == 1)
                continue;
            std::vector<int> predictors;
            EXPECT_EQ(coder.code(lanes, blocks, blocksPerMcu, 8, &predictors), walk)
                << "lanes " << lanes << ", " << blocksPerMcu << " blocks per MCU";
            EXPECT_EQ(predictors, predictorsWalk);
        }
    }
}

namespace {

using PrepareBatch = int (*)(const Jpeg::HuffmanCodeTable &, Jpeg::SymbolBatch &, const std::int8_t *);

std::vector<PrepareBatch> batchPreparers()
{
    // The SSE preparer is always available; the AVX2 one is added only after the feature check.
    std::vector<PrepareBatch> preparers = {Jpeg::Sse::prepareSymbolBatch};
    if (hasAvx2())
        preparers.push_back(Jpeg::Avx2::prepareSymbolBatch);
    return preparers;
}

// Runs the batch step over coded values placed at the given positions.
int prepared(PrepareBatch prepare, const Jpeg::HuffmanCodeTable &ac, Jpeg::SymbolBatch &batch,
             const std::vector<std::pair<int, int>> &positionValues)
{
    // The source holds coded values as signed bytes at their scan positions. Every slot with no
    // symbol stays zero.
    alignas(32) std::int8_t source[64] = {};
    batch = Jpeg::SymbolBatch();
    batch.count = int(positionValues.size());
    for (std::size_t i = 0; i < positionValues.size(); ++i) {
        batch.indices[i] = std::uint8_t(positionValues[i].first);
        source[positionValues[i].first] = std::int8_t(positionValues[i].second);
    }
    // Index slots past count are set to 63, so all 32 slots name a valid position.
    std::fill(batch.indices + batch.count, batch.indices + 32, std::uint8_t(63));
    // Starting from -1 makes position k's run count from before position 0, so positions 15, 31,
    // 47 and 63 each give run 15, as the cases below expect.
    Jpeg::batchRuns(batch, -1);
    // The preparer's return value is the number of symbols each append may take, which is compared
    // with perAppend.
    return prepare(ac, batch, source);
}

template <typename Write>
std::string writtenBits(Write write)
{
    // 64 zeroed words give 4096 bits of room. finish() returns the bit count, which limits the
    // string to the bits written.
    std::uint64_t words[64] = {};
    Jpeg::BitWriter writer(words, 0);
    write(writer);
    const std::int64_t bits = writer.finish();
    return bitString(words, bits);
}

} // namespace

TEST(SymbolBatches, PickTheWidestGroupsTheLengthsAllow)
{
    Jpeg::HuffmanCodeTable ac;
    Jpeg::deriveHuffmanCodeTable(ac, Jpeg::standardAcLuminance(), 1);
    std::vector<std::pair<int, int>> ones, fours, longRuns;
    for (int k = 0; k < 32; ++k)
        ones.push_back({k, 1}); // run 0, size 1: 3 bits
    for (int k = 0; k < 8; ++k)
        fours.push_back({k, 8}); // run 0, size 4: 8 bits, 64 per group of 8
    for (int k : {15, 31, 47, 63})
        longRuns.push_back({k, -128}); // run 15, size 7: 23 bits
    const struct
    {
        const char *what;
        const std::vector<std::pair<int, int>> &symbols;
        int perAppend;
    } cases[] = {{"32 symbols of 3 bits", ones, 8}, {"a group of 64 bits", fours, 4}, {"four of 23 bits", longRuns, 2}};

    for (PrepareBatch prepare : batchPreparers()) {
        Jpeg::SymbolBatch batch;
        for (const auto &c : cases) {
            ASSERT_EQ(prepared(prepare, ac, batch, c.symbols), c.perAppend) << c.what;
            // Every writer the lengths allow gives the bits of one symbol at a time.
            const std::string single = writtenBits([&](Jpeg::BitWriter &w) {
                // Writing with the ZRL-aware single-symbol writer and batch.runs gives the
                // reference bits.
                Jpeg::writeSymbolsWithZrl(ac, w, batch, batch.runs);
            });
            // Only writers whose group width the prepared count allows are run: the 8-wide ones
            // when 8 fit, the 4-wide ones when at least 4 fit, and pairs always.
            if (c.perAppend == 8) {
                EXPECT_EQ(writtenBits([&](Jpeg::BitWriter &w) { Jpeg::writeSymbolGroups8(ac, w, batch); }), single);
                EXPECT_EQ(writtenBits([&](Jpeg::BitWriter &w) { Jpeg::writeSymbolsBy8(ac, w, batch); }), single);
            }
            if (c.perAppend >= 4) {
                EXPECT_EQ(writtenBits([&](Jpeg::BitWriter &w) { Jpeg::writeSymbolGroups4(ac, w, batch); }), single);
            }
            EXPECT_EQ(writtenBits([&](Jpeg::BitWriter &w) { Jpeg::writeSymbolPairs(ac, w, batch); }), single);
        }
        prepared(prepare, ac, batch, ones);
        // 24 is eight 3-bit symbols, and the pair length of 6 is two of them.
        EXPECT_EQ(batch.groupLengths[0], 24);
        EXPECT_EQ(batch.groupLengths[8], 24);
        EXPECT_EQ(batch.pairLengths[0], 6);
        EXPECT_EQ(batch.pairLengths[1], 3);

        // Coded values -128 and 127: size 7, extra bits 0x00 and 0x7F.
        prepared(prepare, ac, batch, {{0, -128}, {1, 127}});
        EXPECT_EQ(batch.symbols[0], 0x07);
        EXPECT_EQ(batch.extraBits[0], 0x00);
        EXPECT_EQ(batch.symbols[1], 0x07);
        EXPECT_EQ(batch.extraBits[1], 0x7F);
        EXPECT_EQ(batch.symbols[2], 0);
        EXPECT_EQ(batch.groupLengths[2], 0);

        // An empty batch leaves every lane empty and writes nothing.
        prepared(prepare, ac, batch, {});
        EXPECT_TRUE(std::all_of(batch.groupLengths, batch.groupLengths + 32, [](std::uint8_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(batch.symbols, batch.symbols + 32, [](std::uint8_t v) { return v == 0; }));
        EXPECT_EQ(writtenBits([&](Jpeg::BitWriter &w) { Jpeg::writeSymbolGroups8(ac, w, batch); }), "");
    }
}

TEST(BitBuffers, PadJoinAndStartInsideAWord)
{
    std::uint64_t word = 0xA000000000000000ull; // 1 0 1
    // Padding fills with 1 bits up to the next byte: 101 becomes 10111111 (0xBF) and the returned
    // length is 8. A length already on a byte boundary is returned unchanged.
    EXPECT_EQ(Jpeg::padToByte(&word, 3), 8);
    EXPECT_EQ(word >> 56, 0xBFu);
    EXPECT_EQ(Jpeg::padToByte(&word, 8), 8);

    Jpeg::BitBuffer a;
    ASSERT_TRUE(a.reserve(64, 1));
    a.words[0] = 0xE000000000000000ull;
    a.bitCount = 3;
    Jpeg::BitBuffer b;
    ASSERT_TRUE(b.reserve(128, 1));
    b.words[0] = 0x123456789ABCDEF0ull;
    b.words[1] = 0xC000000000000000ull;
    b.bitCount = 70;
    // The join packs b right after a's 3 bits (73 in all) and leaves a's own words as they were.
    const Jpeg::BitBuffer joined = Jpeg::BitBuffer::join({a, b}, 0.1, 1);
    EXPECT_EQ(joined.bitCount, 73);
    EXPECT_EQ(bitString(joined.words, 73), "111" + bitString(b.words, 70));
    EXPECT_EQ(bitString(a.words, 3), "111");

    Jpeg::BitBuffer full;
    ASSERT_TRUE(full.reserve(64, 1));
    full.words[0] = ~0ull;
    full.bitCount = 64;
    // After a full 64-bit first buffer, b's first word lands unshifted in word 1, giving 64 + 70 =
    // 134 bits.
    const Jpeg::BitBuffer aligned = Jpeg::BitBuffer::join({full, b}, 0.1, 1);
    EXPECT_EQ(aligned.words[1], b.words[0]);
    EXPECT_EQ(aligned.bitCount, 134);

    const Jpeg::BitBuffer single = Jpeg::BitBuffer::join({b}, 0.1, 1);
    // Joining one buffer returns it with the same words pointer.
    EXPECT_EQ(single.words, b.words);
}

namespace {

// Runs the scan tail on `bytes` in a buffer sized as the encoder sizes it.
std::vector<std::uint8_t> stuffed(const std::vector<std::uint8_t> &bytes, int lanes)
{
    Jpeg::BitBuffer buffer;
    const std::int64_t bits = std::int64_t(bytes.size()) * 8;
    // Byte i goes into the top-first position 56 - 8 * (i % 8) of word i / 8. Reserving at least
    // one bit keeps the reservation nonzero.
    EXPECT_TRUE(buffer.reserve(std::max<std::int64_t>(bits, 1), lanes));
    std::memset(buffer.words, 0, std::size_t(buffer.capacityWords) * 8);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        buffer.words[i / 8] |= std::uint64_t(bytes[i]) << (56 - 8 * (i % 8));
    buffer.bitCount = bits;
    const std::int64_t markers = kernelsOf(lanes, 8).countMarkerBytes(buffer.words, bits);
    // The marker count must equal the number of 0xFF bytes, since it sizes the room used below.
    EXPECT_EQ(markers, std::count(bytes.begin(), bytes.end(), 0xFF));
    // Exactly the room the scan reserves, so ASan sees any store past it.
    Jpeg::BitBuffer exact;
    // Each marker gains one zero byte, plus 64 spare bits; for {0xFF, 0xFF} that is 16 + 16 + 64 =
    // 96 bits.
    EXPECT_TRUE(exact.reserve(bits + 8 * markers + 64, lanes));
    std::memcpy(exact.words, buffer.words, std::size_t((bits + 63) / 64) * 8);
    exact.bitCount = bits;
    // Stuffing works in place on the copy, given the byte count and marker count, and grows the
    // data by one byte per marker.
    kernelsOf(lanes, 8).stuffBytes(exact.words, bits / 8, markers);
    const std::int64_t after = bits + 8 * markers;
    const auto *out = reinterpret_cast<const std::uint8_t *>(exact.words);
    return std::vector<std::uint8_t>(out, out + after / 8);
}

// The rule every width must match: emit each byte, and after each 0xFF emit 0x00.
std::vector<std::uint8_t> reference(const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : bytes) {
        out.push_back(b);
        if (b == 0xFF)
            out.push_back(0x00);
    }
    return out;
}

} // namespace

TEST(BitBuffers, StuffingInsertsZeroAfterEveryMarkerByte)
{
    // The hand cases cover a leading, middle, trailing and only 0xFF, a run of two, and bytes next
    // to 0xFF that must not count.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {0x12, 0xFF, 0x34}, {0xFF, 0xFF}, {0x01, 0xFF}, {0xFF}, {0x7F, 0xFE, 0x80}};
    for (int lanes : stuffingLaneCounts())
        for (const auto &bytes : cases)
            EXPECT_EQ(stuffed(bytes, lanes), reference(bytes)) << "lanes " << lanes;

    std::mt19937 random(11);
    // The lengths straddle 16-, 32- and 64-byte boundaries. Shares run from no markers to all
    // markers.
    for (int length : {1, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 200, 1000, 70000})
        for (int share : {0, 10, 90, 100}) {
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
            for (auto &b : bytes)
                b = int(random() % 100) < share ? 0xFF : std::uint8_t(random() % 255);
            for (int lanes : stuffingLaneCounts())
                EXPECT_EQ(stuffed(bytes, lanes), reference(bytes)) << length << " bytes, lanes " << lanes;
        }
}
