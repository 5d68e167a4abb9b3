// The views' name for the notices router, which lives with the stores.
export * from '../../stores/attention';
