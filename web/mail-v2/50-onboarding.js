// Onboarding and the add-account form. Placeholder until the form is built: the shell binds the form of the
// onboarding screen and that of the add-account dialog through `bindAccountForm`, and resets the first when
// demo mode ends without an account.

function bindAccountForm() {
  return { reset() {} };
}
