// Failures of reading an MDict file. The message is the text shown to the user and compared by
// callers, so it is kept exactly as raised.
#pragma once

#include <QString>

#include <stdexcept>

class DictReaderError : public std::runtime_error
{
public:
    explicit DictReaderError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// The file's bytes do not follow the layout (or describe something this reader refuses).
class DictFormatError : public DictReaderError
{
public:
    using DictReaderError::DictReaderError;
};

// The reader was used in a state that does not allow the call.
class DictStateError : public DictReaderError
{
public:
    using DictReaderError::DictReaderError;
};

// The file could not be opened or read.
class DictFileError : public DictReaderError
{
public:
    using DictReaderError::DictReaderError;
};
