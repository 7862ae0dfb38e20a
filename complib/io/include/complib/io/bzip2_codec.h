// Bzip2Codec: bzip2 compression and decompression over libbz2's stream
// interface, between a DataSource and a DataOutput, in one call or as a
// stream fed over several calls (the member stream).
//
// Parameters throughout: block size 3 (300,000-byte blocks), work factor
// 30, verbosity 0; decompression without small mode. Data moves in
// 20,000-byte pieces.
//
// The one-shot decoders (decompressSourceToOutput, decompressFile) go on
// with the next stream when a finished stream is followed by another
// ("BZh"), as the bzip2 tool does; other trailing bytes are ignored with an
// information entry. A stream that ends before its end is an error. The
// streamed decoder (decompressBegin/More/End) reads one stream.
#pragma once

// The class, its block and buffer forms included, is declared with the core.
#include "complib/core/bzip2_codec.h"
