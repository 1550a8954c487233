#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <google/firestore/v1/firestore.pb.h>
#include <string>

// Listen responses as the service sends them, for the tests that feed the client's watch code
// directly or through a stand-in service. Documents go by their full names.
namespace ListenResponses {

namespace v1 = google::firestore::v1;

inline v1::ListenResponse targetChange(v1::TargetChange::TargetChangeType type, QList<int> ids = {},
                                       const std::string &token = {})
{
    v1::ListenResponse response;
    v1::TargetChange *change = response.mutable_target_change();
    change->set_target_change_type(type);
    for (int id : ids)
        change->add_target_ids(id);
    change->set_resume_token(token);
    return response;
}

// NO_CHANGE with a read time for all targets: a consistent point.
inline v1::ListenResponse consistentAt(qint64 seconds, const std::string &token = {})
{
    v1::ListenResponse response = targetChange(v1::TargetChange::NO_CHANGE, {}, token);
    response.mutable_target_change()->mutable_read_time()->set_seconds(seconds);
    return response;
}

// A document added to or changed in `targets`; its fields are the given texts.
inline v1::ListenResponse documentChange(const std::string &name, QList<int> targets,
                                         QList<int> removedFrom = {},
                                         const QMap<QString, QString> &texts = {})
{
    v1::ListenResponse response;
    v1::DocumentChange *change = response.mutable_document_change();
    change->mutable_document()->set_name(name);
    for (auto it = texts.cbegin(); it != texts.cend(); ++it)
        (*change->mutable_document()->mutable_fields())[it.key().toStdString()].set_string_value(
            it.value().toStdString());
    for (int target : targets)
        change->add_target_ids(target);
    for (int target : removedFrom)
        change->add_removed_target_ids(target);
    return response;
}

// DocumentDelete and DocumentRemove: the document, and the targets it left.
template <typename Change>
void leaving(Change *change, const std::string &name, QList<int> removedFrom)
{
    change->set_document(name);
    for (int target : removedFrom)
        change->add_removed_target_ids(target);
}

inline v1::ListenResponse documentDelete(const std::string &name, QList<int> removedFrom)
{
    v1::ListenResponse response;
    leaving(response.mutable_document_delete(), name, removedFrom);
    return response;
}

inline v1::ListenResponse documentRemove(const std::string &name, QList<int> removedFrom)
{
    v1::ListenResponse response;
    leaving(response.mutable_document_remove(), name, removedFrom);
    return response;
}

inline v1::ListenResponse existenceFilter(int target, int count)
{
    v1::ListenResponse response;
    response.mutable_filter()->set_target_id(target);
    response.mutable_filter()->set_count(count);
    return response;
}

} // namespace ListenResponses
