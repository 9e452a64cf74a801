#include "PictureResult.h"

#include "JpegStructure.h"

const char *refusalName(RefusalReason reason)
{
    switch (reason) {
    case RefusalReason::None:
        return "none";
    case RefusalReason::Missing:
        return "missing";
    case RefusalReason::NotRegularFile:
        return "not_regular_file";
    case RefusalReason::Unreadable:
        return "unreadable";
    case RefusalReason::OverBudget:
        return "over_budget";
    case RefusalReason::TooManyScans:
        return "too_many_scans";
    case RefusalReason::Incomplete:
        return "incomplete";
    case RefusalReason::Undecodable:
        return "undecodable";
    case RefusalReason::EmptyTarget:
        return "empty_target";
    case RefusalReason::Cancelled:
        return "cancelled";
    case RefusalReason::UnknownFormat:
        return "unknown_format";
    case RefusalReason::ArithmeticCoded:
        return "arithmetic_coded";
    case RefusalReason::TooMuchWork:
        return "too_much_work";
    case RefusalReason::ChangedWhileRead:
        return "changed_while_read";
    case RefusalReason::Damaged:
        return "damaged";
    case RefusalReason::Unsupported:
        return "unsupported";
    }
    return "unknown";
}

std::optional<PictureResult> refusedBeforeDecoding(const char *format, bool complete, QSize size,
                                                   qint64 needs, const PictureRequest &request,
                                                   const PictureLimits &limits,
                                                   const std::atomic_bool *cancel)
{
    if (!complete)
        return PictureResult::refused(
            RefusalReason::Incomplete,
            QStringLiteral("the %1 data ends early (incomplete file)").arg(QLatin1String(format)));
    if (request.size.isEmpty())
        return PictureResult::refused(RefusalReason::EmptyTarget,
                                      QStringLiteral("the box is empty"));
    if (needs > limits.memoryBudget)
        return PictureResult::refused(
            RefusalReason::OverBudget,
            QStringLiteral("%1 x %2 pixels needs %3 MiB to decode, over the %4 MiB budget")
                .arg(size.width())
                .arg(size.height())
                .arg(mebibytesText(needs), mebibytesText(limits.memoryBudget)));
    if (cancel && cancel->load(std::memory_order_relaxed))
        return PictureResult::refused(RefusalReason::Cancelled,
                                      QStringLiteral("decoding cancelled"));
    return std::nullopt;
}
