// A patch's output kept in memory, for the tests that make or apply one.
#pragma once

#include "Bps.h"
#include "TestFiles.h"

namespace korvath::test {

class VectorSink : public korvath::bps::TSink {
public:
    void Write(const std::uint8_t* data, std::size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    Bytes bytes;
};

} // namespace korvath::test
