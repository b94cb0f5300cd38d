#include "FileFeed.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

FileFeed::FileFeed(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "rb"))
{
    if (!file_)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
}

std::string FileFeed::next()
{
    std::string piece(pieceSize, '\0');
    std::size_t read = std::fread(piece.data(), 1, piece.size(), file_.get());
    if (read < piece.size() && std::ferror(file_.get()))
        throw std::runtime_error("cannot read " + path_ + ": " + std::strerror(errno));
    piece.resize(read);
    return piece;
}
