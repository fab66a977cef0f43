// The bound methods of the game session, by their exact names. A header, so
// the shell (which owns the method table) instantiates the bindings itself.
#pragma once

#include "bridge/method_table.hpp"
#include "session/game_session.hpp"
#include "session/post_login.hpp"
#include "session/purge.hpp"

namespace halvo {

inline void registerSessionMethods(MethodTable& table, GameSession& session) {
    table.bindFn<void()>("RunPostLoginFlow",
                         [&session] { RunPostLoginFlow(session.environment(), session.context(), session.paths()); });
    table.bind("PlayGame", session, &GameSession::PlayGame);
    table.bind("StopGame", session, &GameSession::StopGame);
    table.bindFn<bool()>("IsGameRunning", [&session] { return session.IsGameRunning(); });
    table.bindFn<Json()>("PurgeClientCache", [&session] { return toJson(PurgeClientCache(session)); });
    table.bindFn<Json()>("PurgeClientJar", [&session] { return toJson(PurgeClientJar(session)); });
}

}  // namespace halvo
