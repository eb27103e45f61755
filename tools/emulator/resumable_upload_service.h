// The resumable upload protocol on the upload listeners, for clients that
// must get over a broken connection without sending the whole file again.
//
// 1. Opening a session: POST /resumable/feeds/api/users/<user>/uploads with
//    the credentials (credentials.h) and Slug of a single upload, and as its
//    body the Atom entry of the metadata, Content-Type: application/atom+xml;
//    charset=UTF-8; all checked as a single upload checks them. The answer
//    is 200 with Location: <scheme>://<upload host>/resumable/sessions/<id>,
//    the scheme that of the listener.
// 2. Sending bytes: PUT <session path> with the credentials of the session's
//    user, the file's Content-Type and its bytes. Without Content-Range the
//    body is the whole file from byte 0 and the session starts over; with
//    "Content-Range: bytes FIRST-LAST/TOTAL" FIRST must be what the session
//    holds (else 308 with what it holds, and nothing of the PUT is kept).
//    Bytes count as held as they are written, so a PUT that breaks off
//    leaves them held. Once the session holds TOTAL bytes the video is
//    stored and the answer is 201 with the entry of a single upload;
//    otherwise 308 with "Range: bytes=0-<held - 1>" (no Range while it
//    holds nothing).
// 3. Asking for its state: PUT <session path> with Content-Length: 0 and
//    "Content-Range: bytes */TOTAL": 308 as above, or 201 with the entry once
//    the video is stored.
// An unknown session answers 404, an expired one 410 (upload_sessions.h).
#pragma once

#include <httplib.h>

#include "emulator/accounts.h"
#include "emulator/state.h"
#include "emulator/upload_listener.h"
#include "emulator/upload_service.h"
#include "emulator/upload_sessions.h"
#include "emulator/video_store.h"

namespace reelpost::emulator {

void RegisterResumableUploadRoutes(httplib::Server& server, UploadListener listener,
                                   Accounts& accounts, State& state, const VideoStore& store,
                                   UploadSessions& sessions, UploadSettings settings);

}  // namespace reelpost::emulator
