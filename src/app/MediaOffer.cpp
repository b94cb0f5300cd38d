#include "app/MediaOffer.h"

#include "media/HlsStream.h"
#include "media/PlayPlan.h"
#include "server/PublishedFiles.h"

#include <QFile>

MediaOffer offerFor(const Playlist& item, const QString& fileUrlPath, const QString& streamPrefix,
                    PublishedFiles& published)
{
    MediaOffer offer;
    std::string error;
    const std::optional<PlayPlan> plan = planPlayback(QFile::encodeName(item.songPath).toStdString(), error);
    if (!plan) {
        offer.problem = QStringLiteral("\u201c%1\u201d cannot be played on the Apple TV: %2")
                            .arg(item.songName, QString::fromStdString(error));
        return offer;
    }
    if (plan->kind == PlanKind::Direct) {
        offer.urlPath = fileUrlPath;
        return offer;
    }
    std::shared_ptr<HlsStream> stream = HlsStream::open(*plan, HlsOptions{}, error);
    if (!stream) {
        offer.problem = QStringLiteral("\u201c%1\u201d could not be converted for the Apple TV: %2")
                            .arg(item.songName, QString::fromStdString(error));
        return offer;
    }
    const std::string prefix = streamPrefix.toStdString();
    published.publishGenerated(prefix, [stream](const std::string& rest) -> std::optional<GeneratedBody> {
        std::optional<HlsResource> resource = stream->resource(rest);
        if (!resource) {
            return std::nullopt;
        }
        return GeneratedBody{std::move(resource->contentType), std::move(resource->bytes)};
    });
    offer.urlPath = QString::fromStdString(published.urlPath(prefix + "/master.m3u8"));
    offer.stream = std::move(stream);
    offer.note = QString::fromStdString(plan->summary());
    return offer;
}
