// The cloud panel's rules as plain functions: what each provider's form asks for, when it may
// be sent, and the credentials one listing sends. The texts are untranslated.
import type { CloudCreds } from '../../api/records';

export type CloudProvider = 'hetzner' | 'digitalocean' | 'aws' | 'gcp' | 'azure';

export const providerHints: Readonly<Record<CloudProvider, string>> = {
  hetzner: 'Hetzner Console → проєкт → Security → API tokens → Generate API token (досить Read).',
  digitalocean: 'DigitalOcean → API → Tokens → Generate New Token (досить Read).',
  aws: 'Потрібні лише права ec2:DescribeInstances, ec2:DescribeImages, ec2:DescribeRegions (напр. політика AmazonEC2ReadOnlyAccess).',
  gcp: 'Токен: у терміналі gcloud auth print-access-token (діє годину). Досить ролі Compute Viewer.',
  azure: 'Токен: у терміналі az account get-access-token --query accessToken -o tsv (діє близько години). Досить ролі Reader.',
};

export const NOT_KEPT = 'Ключ використовується лише для цього запиту й ніде не зберігається.';

/** The providers whose listing can be narrowed to named projects or subscriptions: the scope
 * box's placeholder and accessible name. */
export const scopeFields: Readonly<Partial<Record<CloudProvider, { placeholder: string; label: string }>>> = {
  gcp: { placeholder: 'Project ID: порожньо — усі доступні проєкти', label: 'Проєкти Google Cloud' },
  azure: { placeholder: 'Subscription ID: порожньо — усі доступні підписки', label: 'Підписки Azure' },
};

/** One box of a provider's form. A secret is a password box; the others are fixed-width, without
 * autocompletion or spellchecking. */
export interface FormBox {
  field: keyof CloudForm;
  label: string;
  placeholder: string;
  secret: boolean;
}

const box = (field: keyof CloudForm, label: string, secret: boolean, placeholder = label): FormBox => ({ field, label, placeholder, secret });

/** The boxes of a provider's form in order; the first takes the focus. */
export function formBoxes(provider: CloudProvider): FormBox[] {
  if (provider === 'aws')
    return [
      box('keyId', 'Access key ID', false),
      box('token', 'Secret access key', true),
      box('regions', 'Регіони AWS', false, 'Регіони: порожньо — усі ввімкнені, або eu-central-1, us-east-1'),
    ];
  const scope = scopeFields[provider];
  if (scope) return [box('token', 'Токен доступу', true), box('project', scope.label, false, scope.placeholder)];
  return [box('token', 'API-токен', true)];
}

/** What the user typed into the form. The token and key live only here. */
export interface CloudForm {
  token: string;
  keyId: string;
  regions: string;
  project: string;
}

export const emptyForm: CloudForm = { token: '', keyId: '', regions: '', project: '' };

/** A provider chosen or cleared: the secrets and the scope are emptied, the AWS regions kept. */
export const formForChoice = (form: CloudForm): CloudForm => ({ ...emptyForm, regions: form.regions });

export const blank = (text: string): boolean => text.trim() === '';

export function canSubmit(provider: CloudProvider, form: CloudForm, busy: boolean): boolean {
  if (busy || blank(form.token)) return false;
  return provider !== 'aws' || !blank(form.keyId);
}

/** The credentials of one listing, as typed: the back end trims them. The regions go with every
 * provider (only AWS reads them); the scope only with the providers that have its box. A
 * session token is never sent: the back end takes one, the wizard asks for none. */
export function credsFor(provider: CloudProvider, form: CloudForm): CloudCreds {
  return {
    provider,
    token: form.token,
    key_id: form.keyId,
    regions: form.regions,
    project: scopeFields[provider] ? form.project : '',
  };
}
