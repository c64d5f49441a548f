// Reads a reply envelope {code, message, data} whose data holds lists of saved words straight from
// its bytes into records, without building the JSON document first: a learner's whole vocabulary
// is the largest reply the app reads in one piece, and the document of 5,000 words cost more to
// allocate and free than everything else in loading it.
//
// It reads exactly what parsing the body and reading the document's members would: a body that is
// no JSON, or no object, gives an empty reply; each record's fields are read by the record's own
// member readers, so a value of an unexpected type reads as it always did.
#pragma once

#include "models/vocab_records.h"

#include <QByteArrayView>

#include <nlohmann/json.hpp>

#include <string_view>
#include <vector>

struct VocabListReply
{
    // The envelope's code and message as sent (null when missing); whether the envelope was an
    // object at all: a body that is none counts as an envelope without code or data.
    nlohmann::json code;
    nlohmann::json message;
    bool isObject = false;
    // Whether the object held "code" at all: a reply without one is not the server's answer.
    bool hasCode = false;
    // The object members of each named list of data, one list per name, in the order of the names.
    std::vector<QList<PodcastVocabItem>> lists;
};

VocabListReply readVocabListReply(QByteArrayView body, std::initializer_list<std::string_view> listKeys);
