/*
 * Generates identifiers that sort by creation: a time part, then a random part, both in 32-symbol
 * digits. The generator keeps its latest result in last_ and compares each new time with it. A
 * later time takes fresh random digits; otherwise the previous identifier is counted up by one.
 * Calls on one generator change last_ without a lock, so they must not overlap.
 */
#include <zqf/version/Ulid.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string_view>

namespace zqf {

namespace {

// The symbols ascend in character order, so comparing characters also compares the numbers they
// write.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::function<unsigned int()> MakeDefaultSource() {
  std::random_device device("/dev/urandom");
  auto engine = std::make_shared<std::mt19937>(static_cast<std::mt19937::result_type>(device()));
  return [engine] { return static_cast<unsigned int>((*engine)()); };
}

}  // namespace

Ulid::Ulid() { characters_.fill('0'); }

std::ostream& operator<<(std::ostream& stream, const Ulid& ulid) {
  return stream.write(ulid.GetCharacters().data(), static_cast<std::streamsize>(Ulid::kLength));
}

UlidGenerator::UlidGenerator(std::function<unsigned int()> random)
    : random_(random ? std::move(random) : MakeDefaultSource()) {}

Ulid UlidGenerator::operator()() {
  return (*this)(std::chrono::time_point_cast<std::chrono::microseconds>(Clock::now()));
}

Ulid UlidGenerator::operator()(TimePoint time) {
  const auto milliseconds = static_cast<uint64_t>(time.time_since_epoch().count()) / 1000;
  std::array<char, Ulid::kTimeLength> timePart;
  for (size_t i = 0; i < Ulid::kTimeLength; ++i) {
    // Five bits a digit, highest first: 1234 milliseconds is 1 * 1024 + 6 * 32 + 18, so the digits
    // for i = 7, 8 and 9 are 1, 6 and J.
    timePart[i] = kAlphabet[(milliseconds >> (45 - 5 * i)) & 31];
  }
  auto& stored = last_.characters_;
  if (std::lexicographical_compare(stored.begin(), stored.begin() + Ulid::kTimeLength, timePart.begin(),
                                   timePart.end())) {
    // Drawn before `stored` is touched, so a random source that throws leaves last_ as it was.
    const std::array<char, Ulid::kRandomLength> randomPart = GenerateRandomness();
    std::copy(timePart.begin(), timePart.end(), stored.begin());
    std::copy(randomPart.begin(), randomPart.end(), stored.begin() + Ulid::kTimeLength);
    return last_;
  }
  // Same millisecond or an earlier time: count the random part up by one.
  size_t index = Ulid::kLength;
  while (index > Ulid::kTimeLength && stored[index - 1] == 'Z') {
    --index;
  }
  // All random digits are Z, and a carry would change the time part. last_ stays unchanged.
  if (index == Ulid::kTimeLength) {
    throw std::runtime_error("UlidGenerator: Random component overflow");
  }
  char& digit = stored[index - 1];
  // The digit is not Z, so a next symbol exists; the Zs after it become 0, as in A9ZZ to AA00.
  digit = kAlphabet[kAlphabet.find(digit) + 1];
  std::fill(stored.begin() + static_cast<std::ptrdiff_t>(index), stored.end(), '0');
  return last_;
}

std::array<char, Ulid::kRandomLength> UlidGenerator::GenerateRandomness() {
  std::array<char, Ulid::kRandomLength> part;
  for (size_t i = Ulid::kRandomLength; i-- > 0;) {
    part[i] = kAlphabet[random_() & 31];
  }
  return part;
}

}  // namespace zqf
