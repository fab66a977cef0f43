// The bound methods of the service subsystem, by their exact names.
//
// Kept in a header so that the shell, which owns the method table and links
// this library, instantiates the bindings itself; this library never needs
// the shell's compiled code.
#pragma once

#include "bridge/method_table.hpp"
#include "service/account.hpp"
#include "service/device.hpp"
#include "service/service_subsystem.hpp"
#include "service/sign_in.hpp"

namespace halvo {

inline void registerServiceMethods(MethodTable& table, SignIn& signIn, Account& account, Device& device) {
    table.bind("Login", signIn, &SignIn::Login);
    table.bind("VerifyTwoFA", signIn, &SignIn::VerifyTwoFA);
    table.bind("StartBrowserPair", signIn, &SignIn::StartBrowserPair);
    table.bind("PollBrowserPair", signIn, &SignIn::PollBrowserPair);
    table.bind("RevalidateStoredToken", signIn, &SignIn::RevalidateStoredToken);
    table.bind("Logout", signIn, &SignIn::Logout);
    table.bind("VerifyStart", signIn, &SignIn::VerifyStart);
    table.bind("VerifyPoll", signIn, &SignIn::VerifyPoll);
    table.bind("Register", signIn, &SignIn::Register);
    table.bind("OpenWithHandoff", signIn, &SignIn::OpenWithHandoff);

    table.bind("GetAccount", account, &Account::GetAccount);
    table.bind("GetAccountSessions", account, &Account::GetAccountSessions);
    table.bind("RevokeAccountSession", account, &Account::RevokeAccountSession);
    table.bind("ChangePassword", account, &Account::ChangePassword);
    table.bind("TwoFactorEnable", account, &Account::TwoFactorEnable);
    table.bind("TwoFactorQRCode", account, &Account::TwoFactorQRCode);
    table.bind("TwoFactorSecret", account, &Account::TwoFactorSecret);
    table.bind("TwoFactorConfirm", account, &Account::TwoFactorConfirm);
    table.bind("TwoFactorRecoveryCodes", account, &Account::TwoFactorRecoveryCodes);
    table.bind("TwoFactorDisable", account, &Account::TwoFactorDisable);
    table.bind("LogoutAll", account, &Account::LogoutAll);

    table.bind("ObserveDevice", device, &Device::ObserveDevice);
}

inline void registerServiceMethods(MethodTable& table, ServiceSubsystem& service) {
    registerServiceMethods(table, service.signIn(), service.account(), service.device());
}

}  // namespace halvo
